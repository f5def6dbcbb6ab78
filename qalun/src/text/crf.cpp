/*
 * Checks a binary CRF model once, then answers look-ups and decodes label sequences straight from
 * the caller's bytes. Opening validates the header, the chunk bounds and the dictionary tables;
 * offsets stored inside records are checked later, each time one is followed. The tagger first
 * copies the transition weights into a dense table, then for each sequence sums the weights of
 * every item's attributes and searches for the best path. The low-level readers report bad data as
 * an empty optional, which opening and tagging turn into an error naming the part concerned.
 */
#include "text/crf.hpp"

#include <cstring>
#include <limits>

namespace mlq::text {
namespace {

// Sizes in bytes of the fixed parts of the file. A feature record is three 32-bit numbers and a
// double, 12 + 8 = 20; dictionary records can start only after the header and the table
// references, at 24 + 8 * 256 = 2072.
constexpr std::uint32_t kHeaderSize = 48;
constexpr std::uint32_t kChunkSize = 12;
constexpr std::uint32_t kFeatureSize = 20;
constexpr std::uint32_t kCqdbHeaderSize = 24;
constexpr std::uint32_t kCqdbTables = 256;
constexpr std::uint32_t kCqdbDataOffset = kCqdbHeaderSize + 8 * kCqdbTables;
constexpr std::uint32_t kCqdbByteOrder = 0x62445371;

// Little-endian, one byte at a time, so neither the host's byte order nor the alignment of p
// matters. The casts come before the shifts because a byte of 0x80 or more shifted by 24 would
// overflow an int.
std::uint32_t rd32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Gathers the bits from the highest byte down, then copies them into the double; a pointer cast
// would break aliasing and alignment rules.
double rd_double(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// True when [offset, offset + length) lies inside a region of `size` bytes.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Comparing offset first keeps size - offset from wrapping, and no sum is formed that could
  // overflow. With offset 40, length 10 and size 48, only 8 bytes remain, so the answer is false.
  return offset <= size && length <= size - offset;
}

CrfError fail(CrfErrorKind kind, std::string context) { return CrfError{kind, std::move(context)}; }

// k must lie between 1 and 31, as a shift by 0 on the left would pair with an undefined shift by
// 32 on the right.
constexpr std::uint32_t rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

std::string CrfError::message() const {
  std::string text = "invalid segmentation model: ";
  switch (kind) {
    case CrfErrorKind::Truncated: text += "file is truncated"; break;
    case CrfErrorKind::BadMagic: text += "not a CRFsuite model file"; break;
    case CrfErrorKind::BadModelType: text += "not a first-order CRF model"; break;
    case CrfErrorKind::BadChunk: text += "damaged chunk"; break;
    case CrfErrorKind::OutOfRange: text += "offset, count or id out of range"; break;
    case CrfErrorKind::NoLabels: text += "model has no labels"; break;
    case CrfErrorKind::TooManyLabels: text += "model has too many labels"; break;
  }
  if (!context.empty()) text += " (" + context + ")";
  return text;
}

namespace {

// lookup3's hashlittle with initial value 0 over `bytes`, followed by one 0 byte when
// `with_nul` is set.
std::uint32_t hashlittle(std::string_view bytes, bool with_nul) {
  const std::size_t total = bytes.size() + (with_nul ? 1 : 0);
  // Supplies the closing 0 byte without copying the key. The cast to unsigned matters for bytes
  // from 0x80 up, such as those of Khmer text, which would otherwise be sign-extended where char
  // is signed.
  auto at = [&](std::size_t i) -> std::uint32_t {
    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0u;
  };
  std::uint32_t a = 0xdeadbeefu + static_cast<std::uint32_t>(total);
  std::uint32_t b = a, c = a;
  std::size_t k = 0, left = total;
  // Strictly more than 12, so the last 1 to 12 bytes are left for the final mix: a 24-byte input
  // takes one round here, not two.
  while (left > 12) {
    a += at(k) | (at(k + 1) << 8) | (at(k + 2) << 16) | (at(k + 3) << 24);
    b += at(k + 4) | (at(k + 5) << 8) | (at(k + 6) << 16) | (at(k + 7) << 24);
    c += at(k + 8) | (at(k + 9) << 8) | (at(k + 10) << 16) | (at(k + 11) << 24);
    // Each step uses values the previous one has just changed. Any reordering gives different
    // hashes, and keys stored in existing models would no longer be found.
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
    left -= 12;
    k += 12;
  }
  // Reached only for an empty input, since the loop leaves at least one byte of any other.
  if (left == 0) return c;
  std::uint32_t tail[3] = {0, 0, 0};
  // Byte i goes to word i / 4, lowest byte first: byte 6 lands in tail[1], shifted by 16. Unused
  // positions stay 0.
  for (std::size_t i = 0; i < left; ++i) tail[i / 4] += at(k + i) << (8 * (i % 4));
  a += tail[0];
  b += tail[1];
  c += tail[2];
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
  return c;
}

}  // namespace

std::uint32_t lookup3_hash(std::string_view bytes) { return hashlittle(bytes, false); }
std::uint32_t cqdb_hash(std::string_view name) { return hashlittle(name, true); }

// Fields are read only after the check that covers them, so the order of the steps matters:
// header, counts, chunks, dictionaries, then labels.
CrfResult<CrfModel> CrfModel::open(std::span<const std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  if (size < kHeaderSize) return fail(CrfErrorKind::Truncated, "header");
  const std::uint8_t* p = bytes.data();
  if (std::memcmp(p, "lCRF", 4) != 0) return fail(CrfErrorKind::BadMagic, "");
  // A buffer longer than the declared size is accepted; the later bounds use the buffer's real
  // length.
  if (rd32(p + 4) > size) return fail(CrfErrorKind::Truncated, "file size");
  if (std::memcmp(p + 8, "FOMC", 4) != 0) return fail(CrfErrorKind::BadModelType, "");

  CrfModel m;
  m.bytes_ = bytes;
  m.num_labels_ = rd32(p + 20);
  m.num_attrs_ = rd32(p + 24);
  m.off_features_ = rd32(p + 28);
  const std::uint32_t off_labels = rd32(p + 32);
  const std::uint32_t off_attrs = rd32(p + 36);
  m.off_labelrefs_ = rd32(p + 40);
  m.off_attrrefs_ = rd32(p + 44);

  if (m.num_labels_ == 0) return fail(CrfErrorKind::NoLabels, "");
  // Checked before the count sizes anything. At the limit, the tagger's table holds 1024 * 1024
  // doubles, 8 MiB.
  if (m.num_labels_ > kMaxLabels) return fail(CrfErrorKind::TooManyLabels, std::to_string(m.num_labels_));

  // Features: a chunk header and its count of 20-byte records. The header's own feature count
  // is left at zero by the writer; the chunk's count is the real one.
  if (!fits(m.off_features_, kChunkSize, size)) return fail(CrfErrorKind::OutOfRange, "features");
  if (std::memcmp(p + m.off_features_, "FEAT", 4) != 0) return fail(CrfErrorKind::BadChunk, "features");
  m.num_features_ = rd32(p + m.off_features_ + 8);
  // The product needs 64 bits: 300,000,000 records take 6,000,000,000 bytes, which would wrap in
  // 32. Once this holds, a feature id below the count is enough to read its record.
  if (!fits(m.off_features_, kChunkSize + std::uint64_t{kFeatureSize} * m.num_features_, size))
    return fail(CrfErrorKind::OutOfRange, "features");

  // Reference chunks: a header and one offset per label or attribute.
  struct RefChunk {
    std::uint32_t offset, count;
    const char* id;
    const char* name;
  };
  for (const RefChunk& rc : {RefChunk{m.off_labelrefs_, m.num_labels_, "LFRF", "label references"},
                             RefChunk{m.off_attrrefs_, m.num_attrs_, "AFRF", "attribute references"}}) {
    if (!fits(rc.offset, kChunkSize + std::uint64_t{4} * rc.count, size))
      return fail(CrfErrorKind::OutOfRange, rc.name);
    if (std::memcmp(p + rc.offset, rc.id, 4) != 0) return fail(CrfErrorKind::BadChunk, rc.name);
    // The chunk may list more entries than the header announces, but not fewer, because entries
    // are later indexed by label or attribute id.
    if (rd32(p + rc.offset + 8) < rc.count) return fail(CrfErrorKind::OutOfRange, rc.name);
  }

  // Dictionaries: header, 256 table references, records; offsets are relative to the chunk.
  struct DictChunk {
    std::uint32_t offset;
    Dictionary* dict;
    const char* name;
  };
  for (const DictChunk& dc : {DictChunk{off_labels, &m.labels_dict_, "label dictionary"},
                              DictChunk{off_attrs, &m.attrs_dict_, "attribute dictionary"}}) {
    if (!fits(dc.offset, kCqdbDataOffset, size)) return fail(CrfErrorKind::OutOfRange, dc.name);
    const std::uint8_t* q = p + dc.offset;
    if (std::memcmp(q, "CQDB", 4) != 0 || rd32(q + 12) != kCqdbByteOrder)
      return fail(CrfErrorKind::BadChunk, dc.name);
    Dictionary& d = *dc.dict;
    d.begin = dc.offset;
    d.size = rd32(q + 4);
    // From here on, offsets are held against the dictionary's own size, so its records cannot
    // reach into another chunk.
    if (d.size < kCqdbDataOffset || !fits(dc.offset, d.size, size)) return fail(CrfErrorKind::OutOfRange, dc.name);
    d.bwd_size = rd32(q + 16);
    d.bwd_offset = rd32(q + 20);
    if (d.bwd_offset != 0 && !fits(d.bwd_offset, std::uint64_t{4} * d.bwd_size, d.size))
      return fail(CrfErrorKind::OutOfRange, dc.name);
    // Without an id-to-string array, a size of 0 makes reverse() refuse every id before reading.
    // For the label dictionary this means opening fails, as each label needs its string.
    if (d.bwd_offset == 0) d.bwd_size = 0;
    for (std::uint32_t t = 0; t < kCqdbTables; ++t) {
      const std::uint32_t toff = rd32(q + kCqdbHeaderSize + 8 * t);
      const std::uint32_t tnum = rd32(q + kCqdbHeaderSize + 8 * t + 4);
      if (toff != 0 && !fits(toff, std::uint64_t{8} * tnum, d.size))
        return fail(CrfErrorKind::OutOfRange, dc.name);
    }
  }

  m.labels_.reserve(m.num_labels_);
  for (std::uint32_t l = 0; l < m.num_labels_; ++l) {
    auto name = m.reverse(m.labels_dict_, l);
    if (!name) return fail(CrfErrorKind::OutOfRange, "label " + std::to_string(l));
    // The view points into the caller's buffer, not into m, so it stays valid when the model is
    // copied or moved.
    m.labels_.push_back(*name);
  }
  return m;
}

// Follows the array entry for id to a record made of a 32-bit id, a 32-bit key size and the key.
// The size counts the closing 0 byte: a one-letter label is stored with size 2 and returned with
// length 1.
std::optional<std::string_view> CrfModel::reverse(const Dictionary& d, std::uint32_t id) const {
  if (id >= d.bwd_size) return std::nullopt;
  const std::uint8_t* q = bytes_.data() + d.begin;
  const std::uint32_t rec = rd32(q + d.bwd_offset + 4 * std::uint64_t{id});
  if (rec == 0 || !fits(rec, 8, d.size)) return std::nullopt;
  const std::uint32_t ksize = rd32(q + rec + 4);
  if (ksize == 0 || !fits(rec + 8ull, ksize, d.size) || q[rec + 8ull + ksize - 1] != 0) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(q + rec + 8), ksize - 1);
}

// The low 8 bits of the hash choose the table and the rest the first bucket: hash 0x1234 goes to
// table 0x34, and with 10 buckets starts at 18 % 10 = 8.
std::optional<std::uint32_t> CrfModel::lookup(const Dictionary& d, std::string_view name) const {
  const std::uint32_t hv = cqdb_hash(name);
  const std::uint8_t* q = bytes_.data() + d.begin;
  const std::uint32_t t = hv % kCqdbTables;
  const std::uint32_t toff = rd32(q + kCqdbHeaderSize + 8 * t);
  const std::uint32_t n = rd32(q + kCqdbHeaderSize + 8 * t + 4);
  if (toff == 0 || n == 0) return std::nullopt;
  std::uint32_t k = (hv >> 8) % n;
  // Open addressing: at most n probes, so a table without an empty bucket still ends.
  for (std::uint32_t probe = 0; probe < n; ++probe, k = (k + 1) % n) {
    const std::uint8_t* bucket = q + toff + 8 * std::uint64_t{k};
    const std::uint32_t rec = rd32(bucket + 4);
    // An empty bucket ends the search, as the key would have been placed there at the latest.
    if (rec == 0) return std::nullopt;
    // A different hash or a record outside the dictionary only skips this bucket; the key may
    // still follow.
    if (rd32(bucket) != hv || !fits(rec, 8, d.size)) continue;
    const std::uint32_t ksize = rd32(q + rec + 4);
    if (ksize != name.size() + 1 || !fits(rec + 8ull, ksize, d.size)) continue;
    // Lengths are compared instead of stopping at a 0 byte, so names containing U+0000 work. The
    // id returned is as stored; tag() checks attribute ids against the attribute count.
    if (std::memcmp(q + rec + 8, name.data(), name.size()) == 0 && q[rec + 8ull + name.size()] == 0)
      return rd32(q + rec);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> CrfModel::attribute_id(std::string_view name) const {
  return lookup(attrs_dict_, name);
}
std::optional<std::uint32_t> CrfModel::label_id(std::string_view name) const {
  return lookup(labels_dict_, name);
}
std::optional<std::string_view> CrfModel::attribute_name(std::uint32_t id) const {
  return reverse(attrs_dict_, id);
}

std::optional<std::span<const std::uint8_t>> CrfModel::refs(std::uint32_t chunk, std::uint32_t index) const {
  // `index` was checked against the chunk's count when the model was opened.
  const std::uint32_t off = rd32(bytes_.data() + chunk + kChunkSize + 4 * std::uint64_t{index});
  // Unlike dictionary offsets, this one counts from the start of the buffer.
  if (!fits(off, 4, bytes_.size())) return std::nullopt;
  const std::uint32_t n = rd32(bytes_.data() + off);
  if (!fits(off + 4ull, std::uint64_t{4} * n, bytes_.size())) return std::nullopt;
  // The length is a multiple of 4, which lets callers step through it in whole ids.
  return bytes_.subspan(off + 4ull, std::size_t{4} * n);
}

std::optional<CrfModel::Feature> CrfModel::feature(std::uint32_t fid) const {
  if (fid >= num_features_) return std::nullopt;
  const std::uint8_t* f = bytes_.data() + off_features_ + kChunkSize + kFeatureSize * std::uint64_t{fid};
  Feature out{rd32(f), rd32(f + 4), rd32(f + 8), rd_double(f + 12)};
  // dst indexes the tagger's rows of one entry per label, so a larger value would write outside
  // them.
  if (out.dst >= num_labels_) return std::nullopt;
  return out;
}

CrfResult<CrfTagger> CrfTagger::create(const CrfModel& model) {
  CrfTagger tagger;
  tagger.model_ = model;
  const std::uint32_t L = model.num_labels_;
  // Label pairs without a feature keep weight 0 and neither help nor hinder a path.
  tagger.trans_.assign(std::size_t{L} * L, 0.0);
  for (std::uint32_t i = 0; i < L; ++i) {
    auto fids = model.refs(model.off_labelrefs_, i);
    if (!fids) return fail(CrfErrorKind::OutOfRange, "label references");
    for (std::size_t r = 0; r < fids->size(); r += 4) {
      auto f = model.feature(rd32(fids->data() + r));
      if (!f) return fail(CrfErrorKind::OutOfRange, "transition features");
      // The row is the label that owns the list; the record's src is not consulted. If a pair is
      // listed twice, the later weight replaces the earlier.
      tagger.trans_[std::size_t{i} * L + f->dst] = f->weight;
    }
  }
  return tagger;
}

CrfResult<std::vector<std::uint32_t>> CrfTagger::tag(std::span<const CrfItem> items) const {
  const std::size_t T = items.size();
  const std::size_t L = model_.num_labels_;
  std::vector<std::uint32_t> labels(T, 0);
  // Returning here also keeps T - 1 below from wrapping around.
  if (T == 0) return labels;

  std::vector<double> state(T * L, 0.0);
  for (std::size_t t = 0; t < T; ++t) {
    double* row = state.data() + t * L;
    for (const CrfAttribute& a : items[t]) {
      // This is what makes the index passed to refs() valid.
      if (a.id >= model_.num_attrs_) return fail(CrfErrorKind::OutOfRange, "attribute id");
      auto fids = model_.refs(model_.off_attrrefs_, a.id);
      if (!fids) return fail(CrfErrorKind::OutOfRange, "attribute references");
      for (std::size_t r = 0; r < fids->size(); r += 4) {
        auto f = model_.feature(rd32(fids->data() + r));
        if (!f) return fail(CrfErrorKind::OutOfRange, "state features");
        // Weights add up over attributes and repeated features, each scaled by the attribute's
        // value.
        row[f->dst] += f->weight * a.value;
      }
    }
  }

  // Scores of the best path ending in each label, with back links; a later label replaces the
  // best only when strictly better, so ties keep the lowest index.
  constexpr double kLowest = -std::numeric_limits<double>::max();
  // The first item has state scores alone, with no transition into it.
  std::vector<double> prev(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(L));
  std::vector<double> cur(L);
  std::vector<std::uint32_t> back(T * L, 0);
  for (std::size_t t = 1; t < T; ++t) {
    const double* row = state.data() + t * L;
    for (std::size_t j = 0; j < L; ++j) {
      double best = kLowest;
      for (std::size_t i = 0; i < L; ++i) {
        // With prev {1.0, 2.0} and weights {0.5, -1.0} into j, the scores are 1.5 and 1.0: label 0
        // wins and is stored as the back link.
        const double score = prev[i] + trans_[i * L + j];
        if (best < score) {
          best = score;
          back[t * L + j] = static_cast<std::uint32_t>(i);
        }
      }
      // The item's own score does not depend on i, so it is added after the maximum: 1.5 plus a
      // row value of 0.25 gives 1.75.
      cur[j] = best + row[j];
    }
    prev.swap(cur);
  }
  double best = kLowest;
  for (std::size_t i = 0; i < L; ++i) {
    if (best < prev[i]) {
      best = prev[i];
      labels[T - 1] = static_cast<std::uint32_t>(i);
    }
  }
  // Walks the back links from the last item to the first; labels[t] must be settled before
  // labels[t - 1] can be read. A single item needs no step.
  for (std::size_t t = T - 1; t > 0; --t) labels[t - 1] = back[t * L + labels[t]];
  return labels;
}

}  // namespace mlq::text
