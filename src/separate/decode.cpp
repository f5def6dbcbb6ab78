// Media decoding over FFmpeg (restricted to the supported containers and codecs) and resampling
// to 44,100 Hz with the SoX resampler.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "separate/separate.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <soxr.h>
}

namespace mlq {
namespace {

// Size in bytes of the first buffer given to FFmpeg, which may later replace it with one of
// another size.
constexpr int kReadBufferSize = 65'536;
// Input frames per resampler call. It is also the length of the silence that pushes the tail out
// and the slack in the output's reserve.
constexpr std::size_t kResamplerChunk = 4'096;

// A song's sample rates.
constexpr int kLowestRate = 4'000;
// Both bounds are inclusive. They also keep the rate that resample divides by above zero and its
// output buffer small.
constexpr int kHighestRate = 192'000;

enum class DecodeError {
  UnsupportedFormat,
  UnreadableFormat,
  NoAudioTrack,
  UnsupportedCodec,
  Read,
  Decode,
  UnsupportedFeature,
  UnsupportedSampleFormat,
  SampleRate,
  TooLong,
  NoSound,
  Resample,
};

// Builds the message for a refusal. Most kinds append the detail after a colon, so
// UnsupportedCodec with "opus" reads "unsupported codec: opus"; SampleRate and TooLong need it
// inside their sentence and return early.
JobError decode_error(DecodeError kind, std::string_view detail = {}) {
  std::string text;
  switch (kind) {
    case DecodeError::UnsupportedFormat: text = "unsupported format: the file is not a supported audio or video file"; break;
    case DecodeError::UnreadableFormat: text = "unreadable file"; break;
    case DecodeError::NoAudioTrack: text = "no audio track"; break;
    case DecodeError::UnsupportedCodec: text = "unsupported codec"; break;
    case DecodeError::Read: text = "read error"; break;
    case DecodeError::Decode: text = "decode error"; break;
    case DecodeError::UnsupportedFeature:
      text = "unsupported or damaged file: the audio decoder stopped at a feature it does not support";
      break;
    case DecodeError::UnsupportedSampleFormat: text = "unsupported sample format"; break;
    case DecodeError::SampleRate:
      // The detail is the file's rate.
      return JobError("unsupported sample rate: " + std::string(detail) + " Hz, where a song has " +
                      std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) + " Hz");
    case DecodeError::TooLong:
      // The detail is the limit in words.
      return JobError("the song is longer than " + std::string(detail) + ", the longest this application separates");
    case DecodeError::NoSound: text = "no sound: the audio track holds no samples that can be decoded"; break;
    case DecodeError::Resample: text = "resampler error"; break;
  }
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return JobError(std::move(text));
}

// For a code it does not know, av_strerror still writes a generic text with the number, so its
// result need not be checked.
std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Container readers, by FFmpeg demuxer name.
constexpr std::string_view kDemuxers[] = {"aac", "caf", "flac", "mov", "mp3", "aiff", "wav", "ogg", "matroska"};
// The same containers for FFmpeg's own check when it opens the file, with the further names of the
// mov and matroska readers spelled out. A container added to kDemuxers alone would pass the probe
// and then fail to open.
constexpr const char* kDemuxerWhitelist = "aac,caf,flac,mov,mp4,m4a,3gp,3g2,mj2,mp3,aiff,wav,ogg,matroska,webm";

// One exact match among the names is enough: "mov,mp4,m4a" passes at its first piece. A null name
// counts as an empty list and is refused.
bool demuxer_allowed(const char* names) {
  // A demuxer's name may list several names separated by commas ("mov,mp4,m4a,...").
  std::string_view list(names ? names : "");
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // Without a comma, substr takes the rest of the list, so the last name needs no case of its
    // own.
    std::string_view name = list.substr(0, comma);
    if (std::find(std::begin(kDemuxers), std::end(kDemuxers), name) != std::end(kDemuxers)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A container on the list may still carry a codec that is not: Opus in Ogg passes demuxer_allowed
// and is stopped here.
bool codec_allowed(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
      return true;
    default:
      return false;
  }
}

// A malformed packet is dropped (its frames are missing from the result). Decoders fed corrupt
// data answer with AVERROR_INVALIDDATA, but also with -1 or with numbers of no defined meaning,
// so every code is taken as malformed data except those that say something else went wrong: a
// feature the decoder lacks, input/output, a limit reached, a decoder that needs a reset, an
// internal fault. Dropping packets for those would shorten the song without a word.
bool malformed_packet(int code) {
  // Any number outside this list counts as malformed, including zero and AVERROR(EAGAIN), so
  // callers first test for a negative code and handle EAGAIN themselves. The two "changed" codes
  // are bit flags that can arrive combined, hence their joint entry.
  return !(code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS) || code == AVERROR_EXPERIMENTAL ||
           code == AVERROR(EIO) || code == AVERROR(ENOMEM) || code == AVERROR(E2BIG) || code == AVERROR(ERANGE) ||
           code == AVERROR(EOVERFLOW) || code == AVERROR_BUFFER_TOO_SMALL || code == AVERROR(EINVAL) ||
           code == AVERROR_EOF || code == AVERROR_INPUT_CHANGED || code == AVERROR_OUTPUT_CHANGED ||
           code == (AVERROR_INPUT_CHANGED | AVERROR_OUTPUT_CHANGED) || code == AVERROR_BUG || code == AVERROR_BUG2 ||
           code == AVERROR_EXTERNAL || code == AVERROR_UNKNOWN || code == AVERROR_DECODER_NOT_FOUND);
}

// Takes only codes that malformed_packet has turned down. Running out of memory is thrown, as for
// the failed allocations in decode_track, and does not become a message about the song.
JobError decoder_failure(int code) {
  if (code == AVERROR_PATCHWELCOME) return decode_error(DecodeError::UnsupportedFeature);
  if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
  return decode_error(DecodeError::Decode, av_message(code));
}

bool song_rate(int rate) { return rate >= kLowestRate && rate <= kHighestRate; }

// The log level belongs to the whole process, so concurrent decodes set it once between them.
void quiet_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The in-memory source the reader pulls from.
struct MemorySource {
  // Borrowed, not owned: the bytes must outlive every read FFmpeg makes through this source.
  const std::uint8_t* data;
  std::int64_t size;
  std::int64_t position = 0;
};

// FFmpeg's read callback. With 100,000 bytes and a capacity of 65,536 it gives 65,536, then
// 34,464, then the end-of-file code.
int read_source(void* opaque, std::uint8_t* buffer, int capacity) {
  auto* source = static_cast<MemorySource*>(opaque);
  std::int64_t left = source->size - source->position;
  // The end must be reported as AVERROR_EOF, since FFmpeg does not accept a count of zero as the
  // end of the data.
  if (left <= 0) return AVERROR_EOF;
  // The minimum is taken in 64 bits before narrowing, so a source of more than 2 GB cannot
  // overflow the int.
  int count = static_cast<int>(std::min<std::int64_t>(left, capacity));
  std::memcpy(buffer, source->data + source->position, static_cast<std::size_t>(count));
  source->position += count;
  return count;
}

// FFmpeg's seek callback: returns the new position, or the total size for AVSEEK_SIZE, which moves
// nothing.
std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<MemorySource*>(opaque);
  std::int64_t target = 0;
  // AVSEEK_FORCE is a flag that may be added to any of the modes, so it is masked off before they
  // are compared.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return source->size;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = source->position + offset; break;
    case SEEK_END: target = source->size + offset; break;
    default: return AVERROR(EINVAL);
  }
  // The position just past the last byte is allowed, and the next read then reports the end. A
  // refused seek leaves the position as it was.
  if (target < 0 || target > source->size) return AVERROR(EINVAL);
  source->position = target;
  return target;
}

// A media file may name other files or addresses (references, playlists): none is ever opened.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// avio_context_free does not free the buffer, so that goes first. It is read from the context
// because FFmpeg may have swapped the one it was given.
struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
// Closes the demuxer but not its input: the custom I/O flag set in decode_track leaves that to
// IoDeleter.
struct FormatDeleter {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SoxrDeleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};

// Guards sample_at, whose default case returns silence: a format missing here is refused with an
// error, one missing only there would decode to zeros.
bool known_sample_format(int format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      return true;
    default:
      return false;
  }
}

// Sample conversion to 32-bit float, full scale 1.0 (for a format known_sample_format accepts).
float sample_at(const AVFrame& frame, int format, bool planar, int channels, int channel, int index) {
  // Planar formats keep a plane per channel, packed ones interleave all channels in the first.
  // extended_data also reaches planes beyond the fixed data array.
  const std::uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
  // Counted in samples, not bytes: in packed stereo, index 3 of channel 1 is sample 3 * 2 + 1 = 7.
  std::size_t at = planar ? static_cast<std::size_t>(index)
                          : static_cast<std::size_t>(index) * static_cast<std::size_t>(channels) +
                                static_cast<std::size_t>(channel);
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      // Unsigned 8-bit audio has its zero at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes
      // about 0.992.
      return static_cast<float>(base[at]) * 0x1p-7f - 1.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: {
      std::int16_t v;
      // Copying the bytes out avoids reading through a pointer that may be misaligned or of the
      // wrong type.
      std::memcpy(&v, base + at * 2, 2);
      // -32,768 becomes exactly -1.0, while 32,767 stays just below 1.0.
      return static_cast<float>(v) * 0x1p-15f;
    }
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: {
      std::int32_t v;
      std::memcpy(&v, base + at * 4, 4);
      // A double holds all 32 bits exactly, so the only rounding is the final step to float.
      return static_cast<float>(static_cast<double>(v) * 0x1p-31);
    }
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P: {
      std::int64_t v;
      std::memcpy(&v, base + at * 8, 8);
      return static_cast<float>(static_cast<double>(v) * 0x1p-63);
    }
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: {
      float v;
      std::memcpy(&v, base + at * 4, 4);
      // Float samples pass unchanged and are not clamped, so a loud file can exceed 1.0.
      return v;
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: {
      double v;
      std::memcpy(&v, base + at * 8, 8);
      return static_cast<float>(v);
    }
    default:
      return 0.0f;
  }
}

// Appends a decoded frame: its first channel to left, its second (or first again) to right.
std::optional<JobError> append_frame(const AVFrame& frame, StereoAudio& out) {
  const int channels = frame.ch_layout.nb_channels;
  // A frame without samples or channels adds nothing and is no error; an empty return means
  // success throughout.
  if (channels <= 0 || frame.nb_samples <= 0) return std::nullopt;
  const int format = frame.format;
  if (!known_sample_format(format)) {
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    // FFmpeg has no name for a format number it does not know, so the number itself is shown.
    return decode_error(DecodeError::UnsupportedSampleFormat, name ? name : std::to_string(format));
  }
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format)) != 0;
  // Mono uses channel 0 for both sides. With more than two channels the first two are kept and the
  // rest dropped, without mixing: 5.1 gives front left and front right.
  const int second = channels >= 2 ? 1 : 0;
  const std::size_t at = out.left.size();
  const auto count = static_cast<std::size_t>(frame.nb_samples);
  out.left.resize(at + count);
  out.right.resize(at + count);
  // Taken after both resizes, which may move the samples to new memory.
  float* left = out.left.data() + at;
  float* right = out.right.data() + at;
  if (format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P) {
    // The common case, converted as sample_at does without its per-sample dispatch.
    const auto* first = frame.extended_data[0];
    const auto* other = planar ? frame.extended_data[second] : frame.extended_data[0];
    const std::size_t step = planar ? 1 : static_cast<std::size_t>(channels);
    // In packed stereo, frame 3 reads samples 6 and 7. In planar data the channel is already
    // chosen by the plane, so both sides read sample 3 of their own.
    const std::size_t offset = planar ? 0 : static_cast<std::size_t>(second);
    for (std::size_t i = 0; i < count; ++i) {
      std::int16_t l, r;
      std::memcpy(&l, first + 2 * (i * step), 2);
      std::memcpy(&r, other + 2 * (i * step + offset), 2);
      left[i] = static_cast<float>(l) * 0x1p-15f;
      right[i] = static_cast<float>(r) * 0x1p-15f;
    }
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count; ++i) {
    left[i] = sample_at(frame, format, planar, channels, 0, static_cast<int>(i));
    right[i] = sample_at(frame, format, planar, channels, second, static_cast<int>(i));
  }
  return std::nullopt;
}

// Converts to kStemSampleRate at an exact length: feeds fixed-size chunks padded with silence,
// flushes if the output is still short, then cuts the surplus. The rate must not be zero.
JobResult<StereoAudio> resample(StereoAudio audio, std::uint32_t rate) {
  const std::size_t frames = audio.left.size();
  // Multiplying in 64 bits before dividing keeps the length exact, rounded down: 480,000 frames at
  // 48,000 Hz give 441,000.
  const auto expected = static_cast<std::size_t>(static_cast<std::uint64_t>(frames) * kStemSampleRate / rate);
  soxr_error_t error = nullptr;
  // The split layout takes one array per channel, as StereoAudio stores them, so nothing has to be
  // interleaved.
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::unique_ptr<soxr, SoxrDeleter> resampler(
      soxr_create(static_cast<double>(rate), static_cast<double>(kStemSampleRate), 2, &error, &io, &quality, nullptr));
  // SoX reports errors as text, with null for success.
  if (error || !resampler) return decode_error(DecodeError::Resample, error ? error : "cannot be created");

  StereoAudio out;
  out.left.reserve(expected + kResamplerChunk);
  out.right.reserve(expected + kResamplerChunk);
  // Room for one chunk's output plus some slack: at 48,000 Hz, 3,763 + 64 = 3,827 frames per
  // channel.
  const std::size_t capacity = kResamplerChunk * kStemSampleRate / rate + 64;
  std::vector<float> out_left(capacity), out_right(capacity);
  // Passes one block through the resampler and appends what comes out, returning the error text or
  // null. Null inputs tell SoX that the input has ended, which makes it release what it still
  // holds.
  auto drain = [&](const float* in_left, const float* in_right, std::size_t count) -> const char* {
    std::size_t offset = 0;
    do {
      const void* in[2] = {in_left ? in_left + offset : nullptr, in_right ? in_right + offset : nullptr};
      void* outs[2] = {out_left.data(), out_right.data()};
      std::size_t used = 0, produced = 0;
      soxr_error_t e = soxr_process(resampler.get(), in_left ? in : nullptr, count - offset, &used, outs, capacity,
                                    &produced);
      if (e) return e;
      out.left.insert(out.left.end(), out_left.begin(), out_left.begin() + static_cast<std::ptrdiff_t>(produced));
      out.right.insert(out.right.end(), out_right.begin(), out_right.begin() + static_cast<std::ptrdiff_t>(produced));
      // SoX may take only part of the input in a call, so the next one starts where it stopped.
      offset += used;
      // A flush has no input to count, so it ends at the first call that yields nothing.
      if (!in_left && produced == 0) break;  // flushed
    } while (in_left ? offset < count : true);
    return nullptr;
  };

  // Runs one chunk length past the end, so silence follows the song and pushes out the tail held
  // in the filter. 5,000 frames take three chunks, at 0, 4,096 and 8,192, the last all zeros.
  for (std::size_t position = 0; position < frames + kResamplerChunk; position += kResamplerChunk) {
    auto chunk = fill_resampler_chunk(audio, position, kResamplerChunk);
    if (const char* e = drain(chunk[0].data(), chunk[1].data(), kResamplerChunk)) {
      return decode_error(DecodeError::Resample, e);
    }
    if (out.left.size() >= expected) break;  // the rest would be cut away
  }
  // The silence has usually pushed out enough already; the flush covers what is still missing.
  if (out.left.size() < expected) {
    if (const char* e = drain(nullptr, nullptr, 0)) return decode_error(DecodeError::Resample, e);
  }
  // The SoX resampler's output is aligned with its input: no delay is removed.
  if (out.left.size() > expected) {
    // The surplus comes from the padding, not from the song.
    out.left.resize(expected);
    out.right.resize(expected);
  }
  out.left.shrink_to_fit();
  out.right.shrink_to_fit();
  return out;
}

}  // namespace

// The chunk is always full length, with zeros where the song has ended: five frames read from
// position 3 in a chunk of four give two samples and two zeros. The right channel must be at least
// as long as the left.
std::array<std::vector<float>, 2> fill_resampler_chunk(const StereoAudio& audio, std::size_t position,
                                                       std::size_t chunk_length) {
  std::array<std::vector<float>, 2> chunk{std::vector<float>(chunk_length, 0.0f),
                                          std::vector<float>(chunk_length, 0.0f)};
  const std::size_t frames = audio.left.size();
  // Beyond the end, the unsigned subtraction below would wrap to a huge count.
  if (position < frames) {
    const std::size_t count = std::min(chunk_length, frames - position);
    std::copy_n(audio.left.begin() + static_cast<std::ptrdiff_t>(position), count, chunk[0].begin());
    std::copy_n(audio.right.begin() + static_cast<std::ptrdiff_t>(position), count, chunk[1].begin());
  }
  return chunk;
}

namespace {

// A track as decoded, before resampling, with the rate its frames are counted in.
struct Decoded {
  StereoAudio audio;
  int rate;
};

// A duration limit in words: "one hour", "2 hours", "90 seconds".
std::string duration_words(std::int64_t seconds) {
  // The singular is tested first, since 3,600 is also a whole number of hours. 7,200 gives "2
  // hours" and 5,400 gives "5400 seconds".
  if (seconds == 3'600) return "one hour";
  if (seconds % 3'600 == 0) return std::to_string(seconds / 3'600) + " hours";
  return std::to_string(seconds) + " seconds";
}

// Decodes the chosen track at its own rate, refusing more than `longest_seconds` of it. The body
// is released when this returns.
JobResult<Decoded> decode_track(const Bytes media, std::int64_t longest_seconds) {
  // Built once because two places return it: the check of the declared length and the count kept
  // while decoding.
  const JobError too_long = decode_error(DecodeError::TooLong, duration_words(longest_seconds));
  // Points into media, which this function holds by value. It is declared before io and so
  // outlives it, as the callbacks require.
  MemorySource source{media.data(), static_cast<std::int64_t>(media.size())};

  // Must come from av_malloc, since FFmpeg may free or replace it.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
  if (!buffer) throw std::bad_alloc();
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(buffer, kReadBufferSize, 0, &source, read_source, nullptr, seek_source));
  if (!io) {
    // No context took over the buffer, so it is still ours to free.
    av_free(buffer);
    throw std::bad_alloc();
  }

  // Find the format from the content alone, then refuse readers outside the supported set.
  const AVInputFormat* input_format = nullptr;
  // The probe gives the bytes it read back to io, so opening the file below starts from its
  // beginning.
  int ret = av_probe_input_buffer2(io.get(), &input_format, "", nullptr, 0, 0);
  if (ret < 0 || !input_format) return decode_error(DecodeError::UnsupportedFormat);
  if (!demuxer_allowed(input_format->name)) return decode_error(DecodeError::UnsupportedFormat);

  // Stays a raw pointer until the open succeeds: a failed open frees the context itself, and an
  // owner would free it again.
  AVFormatContext* raw_format = avformat_alloc_context();
  if (!raw_format) throw std::bad_alloc();
  raw_format->pb = io.get();
  // Marks the input as the caller's, so closing the format leaves io to its own owner.
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw_format->io_open = refuse_open;
  // FFmpeg frees this string with the context, so it gets a copy of its own.
  raw_format->format_whitelist = av_strdup(kDemuxerWhitelist);
  ret = avformat_open_input(&raw_format, nullptr, input_format, nullptr);  // frees the context on failure
  if (ret < 0) return decode_error(DecodeError::UnreadableFormat, av_message(ret));
  std::unique_ptr<AVFormatContext, FormatDeleter> format(raw_format);

  // The first audio track with a codec the reader knows; every other stream is discarded.
  AVStream* track = nullptr;
  // Takes the first audio track whose codec is identified, before asking whether it is supported.
  // If it is not, the file is refused even when a later track would decode.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    if (!track && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->codec_id != AV_CODEC_ID_NONE) {
      track = stream;
    } else {
      stream->discard = AVDISCARD_ALL;
    }
  }
  if (!track) return decode_error(DecodeError::NoAudioTrack);
  const AVCodecID codec_id = track->codecpar->codec_id;
  // A codec off the list is never looked up, so null means either that or a decoder absent from
  // this FFmpeg build.
  const AVCodec* codec = codec_allowed(codec_id) ? avcodec_find_decoder(codec_id) : nullptr;
  if (!codec) return decode_error(DecodeError::UnsupportedCodec, avcodec_get_name(codec_id));

  std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw std::bad_alloc();
  ret = avcodec_parameters_to_context(decoder.get(), track->codecpar);
  if (ret < 0) return decode_error(DecodeError::UnsupportedCodec, av_message(ret));
  // The copied parameters do not include the time base, which the decoder needs to read packet
  // timestamps.
  decoder->pkt_timebase = track->time_base;
  ret = avcodec_open2(decoder.get(), codec, nullptr);
  if (ret < 0) return decode_error(DecodeError::UnsupportedCodec, av_message(ret));

  // Some streams (ADTS) declare no rate before their first frame is decoded.
  int rate = track->codecpar->sample_rate;
  // Zero means not declared; receive then checks the rate of the first frame that has one.
  if (rate != 0 && !song_rate(rate)) return decode_error(DecodeError::SampleRate, std::to_string(rate));
  // A song declared longer than the limit is refused before any memory is reserved for it.
  const bool long_format = format->duration != AV_NOPTS_VALUE && format->duration > longest_seconds * AV_TIME_BASE;
  // The track counts in its own time base, so its length is converted to seconds, rounded to the
  // nearest. A fraction over the limit can pass this test and is caught by the frame count in
  // receive.
  const bool long_track = track->duration != AV_NOPTS_VALUE && track->duration > 0 &&
                          av_rescale_q(track->duration, track->time_base, AVRational{1, 1}) > longest_seconds;
  if (long_format || long_track) return too_long;

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) throw std::bad_alloc();
  StereoAudio audio;
  // Reserve the declared length (bounded by what the file's size makes plausible), so that the
  // decoded song does not carry up to twice its size in spare capacity.
  if (format->duration > 0 && rate > 0) {
    // The duration is in microseconds: 180 s at 44,100 Hz is 7,938,000 frames.
    const double declared = static_cast<double>(format->duration) / AV_TIME_BASE * rate;
    // At most 32 frames per byte, so a 1,000-byte file that declares an hour reserves 32,000
    // frames plus the margin. This bounds only the reserve; the vectors can still grow past it.
    const double plausible = static_cast<double>(media.size()) * 32.0;
    const double longest = static_cast<double>(longest_seconds) * rate;
    const auto frames = static_cast<std::size_t>(std::min({declared, plausible, longest})) + 4'096;
    audio.left.reserve(frames);
    audio.right.reserve(frames);
  }

  // Takes every frame the decoder has ready and appends it to audio, until it wants more input or
  // is fully drained. Returns a value only for an error that ends the decode.
  auto receive = [&]() -> std::optional<JobError> {
    for (;;) {
      int r = avcodec_receive_frame(decoder.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return std::nullopt;
      if (r < 0 && malformed_packet(r)) continue;  // a malformed packet's frames are simply missing
      if (r < 0) return decoder_failure(r);
      // Only when the container gave no rate; the result then decides how the limit is counted and
      // whether to resample.
      if (rate <= 0 && frame->sample_rate > 0) {
        rate = frame->sample_rate;
        if (!song_rate(rate)) return decode_error(DecodeError::SampleRate, std::to_string(rate));
      }
      auto appended = append_frame(*frame, audio);
      av_frame_unref(frame.get());
      if (appended) return appended;
      // While no rate is known the limit is counted at 44,100 Hz, the fallback also used after the
      // loop. Checking after each frame bounds the overshoot to one: 2 seconds at 8,000 Hz stop at
      // the first frame past 16,000 samples.
      const std::int64_t at_rate = rate > 0 ? rate : static_cast<std::int64_t>(kStemSampleRate);
      if (static_cast<std::int64_t>(audio.left.size()) > longest_seconds * at_rate) return too_long;
    }
  };

  for (;;) {
    ret = av_read_frame(format.get(), packet.get());
    if (ret == AVERROR_EOF || ret == AVERROR(EIO)) break;  // end of the stream, or of a truncated file
    if (ret < 0) return decode_error(DecodeError::Read, av_message(ret));
    // Discarding is a request to the demuxer, so packets of other streams are still filtered out
    // here.
    if (packet->stream_index != track->index) {
      av_packet_unref(packet.get());
      continue;
    }
    ret = avcodec_send_packet(decoder.get(), packet.get());
    if (ret == AVERROR(EAGAIN)) {  // the decoder's output must be taken first
      if (auto e = receive()) return *e;
      // The decoder did not take the packet the first time, so the same one is sent again; it may
      // be released only after this.
      ret = avcodec_send_packet(decoder.get(), packet.get());
    }
    av_packet_unref(packet.get());
    // A malformed packet is passed over, but receive still runs to collect frames from earlier
    // ones.
    if (ret < 0 && !malformed_packet(ret)) return decoder_failure(ret);
    if (auto e = receive()) return *e;
  }
  // A null packet tells the decoder that the input has ended, so it gives out the frames it was
  // holding back. Without it the end of the song could be lost.
  ret = avcodec_send_packet(decoder.get(), nullptr);
  if (ret >= 0) {
    if (auto e = receive()) return *e;
  }
  // Must precede the conversion below, which uses the rate as a denominator.
  if (rate <= 0) rate = static_cast<int>(kStemSampleRate);

  // The MP4 reader trims the encoder delay but leaves the end padding: cut to the declared length.
  if (std::string_view(format->iformat->name).starts_with("mov") && track->duration > 0 &&
      track->duration != AV_NOPTS_VALUE) {
    // The length in frames at the song's rate: AAC decodes in blocks of 1,024, so one second at
    // 44,100 Hz may arrive as 45,056 frames and is cut to 44,100.
    const std::int64_t declared = av_rescale_q(track->duration, track->time_base, AVRational{1, rate});
    // Only ever shortens: a truncated file that holds less than it declares keeps what was
    // decoded.
    if (declared >= 0 && static_cast<std::uint64_t>(declared) < audio.left.size()) {
      audio.left.resize(static_cast<std::size_t>(declared));
      audio.right.resize(static_cast<std::size_t>(declared));
    }
  }

  // Covers both a track without packets and one whose packets were all dropped, so resample never
  // gets an empty song.
  if (audio.left.empty()) return decode_error(DecodeError::NoSound);
  // Shrinking copies the whole song, so up to 1/32 of spare room is tolerated: about 248,000
  // frames for a song of 7,938,000.
  if (audio.left.capacity() > audio.left.size() + audio.left.size() / 32) {
    audio.left.shrink_to_fit();
    audio.right.shrink_to_fit();
  }
  return Decoded{std::move(audio), rate};
}

}  // namespace

JobResult<StereoAudio> decode_audio(Bytes bytes) { return decode_audio(std::move(bytes), kLongestSong); }

JobResult<StereoAudio> decode_audio(Bytes bytes, std::int64_t longest_seconds) {
  quiet_ffmpeg_log();
  // The compressed file is moved in and gone before resampling starts, when input and output audio
  // are both in memory.
  JobResult<Decoded> decoded = decode_track(std::move(bytes), longest_seconds);
  if (!decoded) return std::move(decoded.error());
  // A song already at the target rate skips the resampler, so its samples stay exactly as decoded.
  if (decoded.value().rate == static_cast<int>(kStemSampleRate)) return std::move(decoded.value().audio);
  return resample(std::move(decoded.value().audio), static_cast<std::uint32_t>(decoded.value().rate));
}

}  // namespace mlq
