#pragma once
// Raw DEFLATE (RFC 1951: no zlib or gzip wrapper, no header, no checksum), both ways.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mlq::models {

// The decoder reads its input through a window of this many bytes at a time.
inline constexpr std::size_t kInflateInputBuffer = 32 * 1024;

// Inflates `stream` as one raw DEFLATE stream that fills it to its end-of-stream marker. A decoder
// fault, input that ends before the marker, or bytes after it throw ModelError(Corrupt) with the
// decoder's description; nothing is returned then.
// The output starts with room for `size_hint` bytes (at most 1 MiB) and then grows from the ratio
// of output to input seen so far.
std::vector<std::uint8_t> inflate_raw(std::span<const std::uint8_t> stream, std::size_t size_hint);
// The same into a string, so text needs no second copy.
std::string inflate_raw_text(std::span<const std::uint8_t> stream, std::size_t size_hint);

// Compresses `plain` into one raw DEFLATE stream at zlib level `level` (0 to 9).
std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> plain, int level = 9);

}  // namespace mlq::models
