#pragma once
// The interface's built files, each stored as one Brotli stream under its URL path, and the
// rules by which the window shell serves a path of the page from them.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/job.hpp"
#include "lib/embedded.hpp"

namespace mlq {

struct Asset {
  std::string path;  // the table entry that answered, e.g. "/index.html"
  std::string mime;
  Bytes body;        // decompressed
};

// The asset table compiled into the executable (URL path -> Brotli stream).
std::span<const EmbeddedFile> embedded_assets();

// Serves `path`: the bare origin means "index.html"; otherwise the path itself, the path with
// ".html", the path with "/index.html", and finally "index.html". Absent only when the table
// lacks index.html or an entry does not decompress.
std::optional<Asset> serve_asset(std::string_view path);
std::optional<Asset> serve_asset(std::span<const EmbeddedFile> table, std::string_view path);

// The MIME type for a file name's extension ("application/octet-stream" when unknown).
std::string_view mime_type(std::string_view path);

// Decompresses one Brotli stream; absent when the stream is not valid.
std::optional<Bytes> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace mlq
