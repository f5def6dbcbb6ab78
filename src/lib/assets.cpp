/*
 * Answers interface requests from a table of brotli-compressed files built into the program.
 * serve_asset turns a request path into a table entry by trying several names in turn,
 * decompresses that entry and labels it with a media type. Nothing is cached, so each request that
 * finds an entry decompresses it again, and the caller owns the result.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

MLQ_EMBEDDED_TABLE(mlq_webui_assets)

namespace mlq {

std::span<const EmbeddedFile> embedded_assets() { return mlq_webui_assets_files(); }

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A linear, case-sensitive search. The pointer leads into the table, so it is valid as long as the
// table's storage.
const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view path) {
  for (const auto& entry : table) {
    if (entry.name() == path) return &entry;
  }
  return nullptr;
}

std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return "/" + std::string(path);
}

}  // namespace

// Accepts exactly one complete stream: an empty, damaged or cut-off input gives no value, and
// neither does one with extra bytes after its end.
std::optional<Bytes> brotli_decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  Bytes out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is looked at, since the last call can deliver output too.
    // next_out marks how far the decoder filled the chunk; next_in and available_in carry over
    // into the next round.
    out.insert(out.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional<Bytes>(std::move(out)) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream that ends early
  }
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"wasm", "application/wasm"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},        {"ico", "image/vnd.microsoft.icon"},
      {"avif", "image/avif"},       {"woff2", "font/woff2"},       {"woff", "font/woff"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},           {"txt", "text/plain"},
      {"xml", "application/xml"},   {"webmanifest", "application/manifest+json"},
      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},          {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  const std::size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last extension of the file name decides: app.min.js counts as js, while the dot in
  // /v1.2/readme belongs to a folder and is ignored. A trailing dot, as in "name.", gives
  // application/octet-stream.
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < file.size()) {
    std::string extension;
    for (char c : file.substr(dot + 1)) extension += ascii_lower(c);
    for (const auto& [ext, type] : kTypes) {
      if (ext == extension) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> serve_asset(std::span<const EmbeddedFile> table, std::string_view path) {
  // A query or fragment never names a file.
  const std::size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  const EmbeddedFile* entry = nullptr;
  if (path.empty() || path == "/") {
    entry = find(table, "/index.html");
  } else {
    // For about or /about the order is /about, /about.html, /about/index.html, then /index.html.
    // An unknown path therefore yields the index page; no value comes back when the table lacks
    // that page or the entry does not decompress.
    std::string base = absolute(path);
    entry = find(table, base);
    if (!entry) entry = find(table, base + ".html");
    if (!entry) {
      // Without this, /docs/ would be looked up as /docs//index.html.
      if (base.back() == '/') base.pop_back();
      entry = find(table, base + "/index.html");
    }
    if (!entry) entry = find(table, "/index.html");
  }
  if (!entry) return std::nullopt;
  auto body = brotli_decompress(entry->bytes());
  if (!body) return std::nullopt;
  // Name and type follow the entry found, not the request: /about served from /about.html is
  // text/html.
  return Asset{std::string(entry->name()), std::string(mime_type(entry->name())), std::move(*body)};
}

std::optional<Asset> serve_asset(std::string_view path) { return serve_asset(embedded_assets(), path); }

}  // namespace mlq
