#include "models/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>

#include "models/error.hpp"

namespace mlq::models {

namespace {

constexpr int kRawWindowBits = -15;  // negative: raw DEFLATE, never zlib or gzip framing

[[noreturn]] void corrupt(const z_stream& zs, const char* fallback) {
  throw ModelError(ModelErrorKind::Corrupt, zs.msg != nullptr ? zs.msg : fallback);
}

class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&zs_, kRawWindowBits) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
};

class Deflater {
 public:
  explicit Deflater(int level) {
    if (deflateInit2(&zs_, level, Z_DEFLATED, kRawWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::invalid_argument("cannot start DEFLATE at level " + std::to_string(level));
    }
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
};

// The output is sized from the ratio of output to input seen so far: after a first probe of up to
// 1 MiB the estimate for the whole output is usually close, so the buffer is rarely copied and
// peak memory stays near input plus output. An estimate that falls short still grows the buffer
// by at least a sixteenth, which bounds the number of copies.
constexpr std::size_t kFirstProbe = 1024 * 1024;

std::size_t next_capacity(std::size_t written, std::size_t consumed, std::size_t total_in) {
  std::size_t estimate = 0;
  if (consumed > 0) {
    const double ratio = static_cast<double>(written) / static_cast<double>(consumed);
    const double rest = ratio * static_cast<double>(total_in - consumed) * (1.0 + 1.0 / 64.0);
    estimate = written + static_cast<std::size_t>(rest) + 64 * 1024;
  }
  return std::max(estimate, written + written / 16 + 64 * 1024);
}

template <class Out>
Out inflate_into(std::span<const std::uint8_t> stream, std::size_t size_hint) {
  Inflater inflater;
  z_stream& zs = inflater.stream();
  Out out;
  out.resize(std::clamp<std::size_t>(size_hint, 4096, kFirstProbe));
  std::size_t written = 0;
  std::size_t offset = 0;  // input handed to the decoder so far
  for (;;) {
    if (zs.avail_in == 0 && offset < stream.size()) {
      const std::size_t take = std::min(kInflateInputBuffer, stream.size() - offset);
      zs.next_in = const_cast<Bytef*>(stream.data() + offset);  // zlib never writes its input
      zs.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    if (written == out.size()) {
      const std::size_t consumed = offset - zs.avail_in;
      const std::size_t capacity = next_capacity(written, consumed, stream.size());
      out.reserve(capacity);
      out.resize(capacity);
    }
    const std::size_t room = std::min<std::size_t>(out.size() - written, UINT_MAX);
    zs.next_out = reinterpret_cast<Bytef*>(out.data()) + written;
    zs.avail_out = static_cast<uInt>(room);
    const uInt in_before = zs.avail_in;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    written += room - zs.avail_out;
    if (rc == Z_STREAM_END) {
      // The packer writes one stream and nothing after it. Bytes left over mean the string
      // deciphered to something else (a wrong key or nonce) that merely looked like a short stream.
      if (zs.avail_in != 0 || offset != stream.size()) corrupt(zs, "data after the end of the deflate stream");
      break;
    }
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) corrupt(zs, "invalid deflate data");
    if (rc == Z_BUF_ERROR || rc == Z_OK) {
      const bool progressed = zs.avail_in != in_before || zs.avail_out != room;
      if (!progressed && zs.avail_in == 0 && offset == stream.size()) {
        corrupt(zs, "unexpected end of deflate stream");
      }
      continue;
    }
    corrupt(zs, "deflate decoder failed");
  }
  out.resize(written);
  return out;
}

}  // namespace

std::vector<std::uint8_t> inflate_raw(std::span<const std::uint8_t> stream, std::size_t size_hint) {
  return inflate_into<std::vector<std::uint8_t>>(stream, size_hint);
}

std::string inflate_raw_text(std::span<const std::uint8_t> stream, std::size_t size_hint) {
  return inflate_into<std::string>(stream, size_hint);
}

std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> plain, int level) {
  Deflater deflater(level);
  z_stream& zs = deflater.stream();
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(plain.size())) + 64);
  std::size_t offset = 0;
  std::size_t written = 0;
  for (;;) {
    if (zs.avail_in == 0 && offset < plain.size()) {
      const std::size_t take = std::min<std::size_t>(plain.size() - offset, UINT_MAX);
      zs.next_in = const_cast<Bytef*>(plain.data() + offset);
      zs.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    if (written == out.size()) out.resize(out.size() + out.size() / 2 + 4096);
    const std::size_t room = std::min<std::size_t>(out.size() - written, UINT_MAX);
    zs.next_out = out.data() + written;
    zs.avail_out = static_cast<uInt>(room);
    const int flush = offset == plain.size() ? Z_FINISH : Z_NO_FLUSH;
    const int rc = deflate(&zs, flush);
    written += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("DEFLATE failed");
  }
  out.resize(written);
  return out;
}

}  // namespace mlq::models
