/*
 * Checks the CRF reader and tagger from two sides: fixture files with known answers, and small
 * models that write_model builds in memory. Bytes go to CrfModel::open, a CrfTagger is made from
 * the model, and the label ids from tag are compared with the expected ones; tag_ok runs that
 * chain where success is expected. The failure tests patch numbers in a copy of a good file with
 * get32 and put32 and then compare the error kind.
 */
#include "text/crf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <functional>
#include <stdexcept>

#include "text/crf_test_util.hpp"

namespace mlq::text {
namespace {

using fixtures::read_data;
using fixtures::read_fixture;
using fixtures::read_labels;

// Copies four bytes in the host's byte order, so the little-endian numbers of a model file need a
// little-endian machine here. There is no range check: at + 4 must not exceed b.size().
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(Lookup3, PublishedValues) {
  EXPECT_EQ(lookup3_hash(""), 0xdeadbeefu);
  EXPECT_EQ(lookup3_hash("Four score and seven years ago"), 0x17770551u);
  // The CQDB hash covers the key's closing NUL, so three letters hash as four bytes. The explicit
  // length keeps that NUL in the view.
  EXPECT_EQ(cqdb_hash("abc"), lookup3_hash(std::string_view("abc\0", 4)));
}

TEST(CrfModel, OpensReferenceModels) {
  for (const char* name : {"synthetic.crfsuite", "segment.crfsuite", "one_label.crfsuite"}) {
    auto bytes = read_fixture(name);
    auto model = CrfModel::open(bytes);
    ASSERT_TRUE(model) << name << ": " << model.error().message();
    EXPECT_GE(model.value().num_labels(), 1u) << name;
  }
}

TEST(CrfModel, EveryAttributeIdRoundTrips) {
  for (const char* name : {"synthetic.crfsuite", "segment.crfsuite"}) {
    auto bytes = read_fixture(name);
    auto model = CrfModel::open(bytes);
    ASSERT_TRUE(model);
    const CrfModel& m = model.value();
    for (std::uint32_t id = 0; id < m.num_attributes(); ++id) {
      auto attr = m.attribute_name(id);
      ASSERT_TRUE(attr) << name << " id " << id;
      EXPECT_EQ(m.attribute_id(*attr), id) << name << " " << *attr;
    }
    for (std::uint32_t id = 0; id < m.num_labels(); ++id) EXPECT_EQ(m.label_id(m.label(id)), id);
    EXPECT_FALSE(m.attribute_id("no such attribute"));
    EXPECT_FALSE(m.attribute_name(m.num_attributes()));
  }
}

TEST(CrfModel, KeysCompareWithTheirLength) {
  auto bytes = read_fixture("synthetic.crfsuite");
  auto model = CrfModel::open(bytes);
  ASSERT_TRUE(model);
  ASSERT_TRUE(model.value().attribute_id("w[1]"));
  // A name holding U+0000 is not the name before it.
  EXPECT_FALSE(model.value().attribute_id(std::string_view("w[1]\0x", 6)));
  // Five bytes, the name plus one NUL, must miss as well: the terminator stored in the dictionary
  // is not part of the name.
  EXPECT_FALSE(model.value().attribute_id(std::string_view("w[1]\0", 5)));
  EXPECT_FALSE(model.value().attribute_id("w[1"));
}

TEST(CrfTagger, LabelsEqualTheReferenceTagger) {
  auto bytes = read_fixture("synthetic.crfsuite");
  auto model = CrfModel::open(bytes);
  ASSERT_TRUE(model);
  auto tagger = CrfTagger::create(model.value());
  ASSERT_TRUE(tagger);
  const auto seqs = read_data("synthetic.test.txt");
  const auto expected = read_labels("synthetic.expected.txt");
  ASSERT_EQ(seqs.size(), expected.size());
  ASSERT_GT(seqs.size(), 10u);
  std::size_t dropped = 0;
  for (std::size_t s = 0; s < seqs.size(); ++s) {
    std::vector<CrfItem> items;
    for (const auto& item : seqs[s]) {
      CrfItem ids;
      for (const auto& [name, value] : item.attrs) {
        // A name the model lacks has no id and is left out of the item. The item itself stays,
        // even if empty, so labels still line up with the input.
        if (auto id = model.value().attribute_id(name)) {
          ids.push_back({*id, value});
        } else {
          ++dropped;
        }
      }
      items.push_back(ids);
    }
    auto labels = tagger.value().tag(items);
    ASSERT_TRUE(labels);
    std::vector<std::string> got;
    for (auto id : labels.value()) got.emplace_back(model.value().label(id));
    EXPECT_EQ(got, expected[s]) << "sequence " << s;
  }
  EXPECT_GT(dropped, 0u);  // unseen attributes were part of the test
}

TEST(CrfTagger, EmptySequenceAndBadAttributeId) {
  auto bytes = read_fixture("synthetic.crfsuite");
  auto model = CrfModel::open(bytes);
  ASSERT_TRUE(model);
  auto tagger = CrfTagger::create(model.value());
  ASSERT_TRUE(tagger);
  auto none = tagger.value().tag({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
  std::vector<CrfItem> bad = {{{model.value().num_attributes(), 1.0}}};
  auto err = tagger.value().tag(bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, CrfErrorKind::OutOfRange);
}

// Runs open, create and tag and returns the label ids. It throws on failure because ASSERT macros
// need a function that returns void; gtest reports the exception as a failed test. The model stays
// alive until tag has returned.
std::vector<std::uint32_t> tag_ok(const std::vector<std::uint8_t>& bytes, const std::vector<CrfItem>& items) {
  auto model = CrfModel::open(bytes);
  if (!model) throw std::runtime_error(model.error().message());
  auto tagger = CrfTagger::create(model.value());
  if (!tagger) throw std::runtime_error(tagger.error().message());
  auto labels = tagger.value().tag(items);
  if (!labels) throw std::runtime_error(labels.error().message());
  return labels.value();
}

TEST(CrfTagger, TiesGoToTheLowestLabel) {
  fixtures::ModelSpec layout;
  layout.labels = {"a", "b", "c"};
  layout.attrs = {"x", "y"};
  // Nothing at all: every path scores 0.
  EXPECT_EQ(tag_ok(fixtures::write_model(layout), std::vector<CrfItem>(4)), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  // "x" favours b and c equally; "y" favours c alone.
  layout.states = {{0, 1, 1.0}, {0, 2, 1.0}, {1, 2, 0.5}};
  // Without transitions each item is decided alone: x gives b and c 1.0 each, so b wins; y gives c
  // 0.5 against 0; the empty item ties at 0 and falls to a.
  const std::vector<CrfItem> items = {{{0, 1.0}}, {{0, 1.0}}, {{1, 1.0}}, {}};
  EXPECT_EQ(tag_ok(fixtures::write_model(layout), items), (std::vector<std::uint32_t>{1, 1, 2, 0}));
  // A transition that makes c after c as good as b after b keeps b.
  layout.trans = {{1, 1, 0.25}, {2, 2, 0.25}};
  // All b scores 3 x 1.0 + 2 x 0.25 = 3.5, and so does all c. A switch loses a bonus, as in b b c
  // with 3.25, so the tie is between the two uniform paths.
  const std::vector<CrfItem> xs = {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}};
  EXPECT_EQ(tag_ok(fixtures::write_model(layout), xs), (std::vector<std::uint32_t>{1, 1, 1}));
  // Values scale the weights: -1 turns the preference round.
  layout.trans.clear();
  // y at -1 gives c 0.5 x -1 = -0.5, while a and b tie at 0.
  const std::vector<CrfItem> neg = {{{1, -1.0}}};
  EXPECT_EQ(tag_ok(fixtures::write_model(layout), neg), (std::vector<std::uint32_t>{0}));
}

// On small random models the Viterbi path is the best of all paths, found by enumeration.
TEST(CrfTagger, ViterbiFindsTheBestPath) {
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> weight(-2.0, 2.0);
  for (int round = 0; round < 50; ++round) {
    fixtures::ModelSpec layout;
    // The label count cycles through 2, 3 and 4 and the length T through 1 to 5, so the largest
    // search is 4^5 = 1024 paths.
    const std::uint32_t L = 2 + static_cast<std::uint32_t>(round % 3), A = 4;
    for (std::uint32_t l = 0; l < L; ++l) layout.labels.push_back(std::to_string(l));
    for (std::uint32_t a = 0; a < A; ++a) layout.attrs.push_back("a" + std::to_string(a));
    std::vector<double> state(A * L, 0.0), trans(L * L, 0.0);
    for (std::uint32_t a = 0; a < A; ++a) {
      for (std::uint32_t l = 0; l < L; ++l) {
        state[a * L + l] = weight(rng);
        layout.states.push_back({a, l, state[a * L + l]});
      }
    }
    for (std::uint32_t i = 0; i < L; ++i) {
      for (std::uint32_t j = 0; j < L; ++j) {
        trans[i * L + j] = weight(rng);
        layout.trans.push_back({i, j, trans[i * L + j]});
      }
    }
    const std::size_t T = 1 + static_cast<std::size_t>(round % 5);
    std::vector<CrfItem> items(T);
    for (auto& item : items) {
      for (std::uint32_t a = 0; a < A; ++a) {
        if (rng() % 2) item.push_back({a, weight(rng)});
      }
    }
    auto score = [&](const std::vector<std::uint32_t>& path) {
      double total = 0;
      for (std::size_t t = 0; t < T; ++t) {
        for (const auto& at : items[t]) total += state[at.id * L + path[t]] * at.value;
        if (t > 0) total += trans[path[t - 1] * L + path[t]];
      }
      return total;
    };
    // Lower than a path can score: 5 items x 4 attributes x 2 x 2 = 80, plus 4 transitions x 2 =
    // 8, bounds the total at 88 either way.
    double best = -1e300;
    std::vector<std::uint32_t> path(T, 0);
    for (std::size_t code = 0; code < static_cast<std::size_t>(std::pow(L, T)); ++code) {
      std::size_t c = code;
      // Reads `code` as a number in base L, lowest digit first, so the counter visits each path
      // once. With L = 3 and T = 2, code 5 gives 5 % 3 = 2, then 1: the path {2, 1}.
      for (std::size_t t = 0; t < T; ++t, c /= L) path[t] = static_cast<std::uint32_t>(c % L);
      best = std::max(best, score(path));
    }
    const auto got = tag_ok(fixtures::write_model(layout), items);
    // Compares scores, not labels, because two paths may tie within rounding.
    EXPECT_NEAR(score(got), best, 1e-9) << "round " << round;
  }
}

TEST(CrfModel, LabelCountLimit) {
  fixtures::ModelSpec layout;
  layout.attrs = {"x"};
  for (std::uint32_t l = 0; l < CrfModel::kMaxLabels; ++l) layout.labels.push_back("L" + std::to_string(l));
  // The single weight sits on the highest label, so the last id must survive writing, reading and
  // tagging. The empty second item falls back to label 0.
  layout.states = {{0, CrfModel::kMaxLabels - 1, 1.0}};
  const std::vector<CrfItem> items = {{{0, 1.0}}, {}};
  EXPECT_EQ(tag_ok(fixtures::write_model(layout), items), (std::vector<std::uint32_t>{CrfModel::kMaxLabels - 1, 0}));
  layout.labels.push_back("one too many");
  auto bytes = fixtures::write_model(layout);
  auto model = CrfModel::open(bytes);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind, CrfErrorKind::TooManyLabels);
}

struct Damage {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> apply;
  CrfErrorKind kind;
};

TEST(CrfModel, MalformedModelsGiveErrors) {
  const auto good = read_fixture("synthetic.crfsuite");
  ASSERT_GT(good.size(), 48u);
  const std::uint32_t off_labels = get32(good, 32), off_attrs = get32(good, 36);
  // Header fields by byte: 20 label count, 24 attribute count, then from 28 to 44 the offsets of
  // features, labels, attributes, label references and attribute references. Inside a dictionary
  // chunk, byte 4 holds the size and byte 20 the offset of the backward array, counted from the
  // start of the chunk.
  const std::vector<Damage> cases = {
      {"empty", [](auto& b) { b.clear(); }, CrfErrorKind::Truncated},
      {"header only half", [](auto& b) { b.resize(30); }, CrfErrorKind::Truncated},
      {"cut in the middle", [](auto& b) { b.resize(b.size() / 2); }, CrfErrorKind::Truncated},
      {"wrong magic", [](auto& b) { b[0] = 'X'; }, CrfErrorKind::BadMagic},
      {"wrong model type", [](auto& b) { b[8] = 'X'; }, CrfErrorKind::BadModelType},
      {"no labels", [](auto& b) { put32(b, 20, 0); }, CrfErrorKind::NoLabels},
      {"huge label count", [](auto& b) { put32(b, 20, 0xFFFFFFF0u); }, CrfErrorKind::TooManyLabels},
      {"feature count", [](auto& b) { put32(b, get32(b, 28) + 8, 0x7FFFFFFFu); }, CrfErrorKind::OutOfRange},
      {"features offset", [](auto& b) { put32(b, 28, 0xFFFFFFF0u); }, CrfErrorKind::OutOfRange},
      {"labels offset", [](auto& b) { put32(b, 32, 0xFFFFFFF0u); }, CrfErrorKind::OutOfRange},
      {"attrs offset", [](auto& b) { put32(b, 36, static_cast<std::uint32_t>(b.size()) - 8); }, CrfErrorKind::OutOfRange},
      {"labelrefs offset", [](auto& b) { put32(b, 40, 0xFFFFFFFFu); }, CrfErrorKind::OutOfRange},
      {"attrrefs offset", [](auto& b) { put32(b, 44, static_cast<std::uint32_t>(b.size())); }, CrfErrorKind::OutOfRange},
      {"attribute count", [](auto& b) { put32(b, 24, 0x10000000u); }, CrfErrorKind::OutOfRange},
      {"features chunk id", [](auto& b) { b[get32(b, 28)] = 'x'; }, CrfErrorKind::BadChunk},
      {"dictionary id", [&](auto& b) { b[off_labels] = 'x'; }, CrfErrorKind::BadChunk},
      {"dictionary size", [&](auto& b) { put32(b, off_attrs + 4, 0x7FFFFFFFu); }, CrfErrorKind::OutOfRange},
      {"backward array", [&](auto& b) { put32(b, off_labels + 20, 0x7FFFFFF0u); }, CrfErrorKind::OutOfRange},
      {"hash table offset", [&](auto& b) {
         for (std::uint32_t t = 0; t < 256; ++t) {
           // Each of the 256 tables has an 8-byte entry from byte 24 on: offset, then bucket
           // count. Offset 0 marks an empty table, so the damage goes to the first one in use. For
           // t = 3 the entry is at 24 + 24 = 48.
           if (get32(b, off_attrs + 24 + 8 * t) != 0) {
             put32(b, off_attrs + 24 + 8 * t, 0x7FFFFFF0u);
             break;
           }
         }
       }, CrfErrorKind::OutOfRange},
      {"label record offset", [&](auto& b) { put32(b, off_labels + get32(b, off_labels + 20), 0x7FFFFFF0u); },
       CrfErrorKind::OutOfRange},
  };
  for (const Damage& d : cases) {
    auto bytes = good;
    d.apply(bytes);
    auto model = CrfModel::open(bytes);
    ASSERT_FALSE(model) << d.name;
    EXPECT_EQ(model.error().kind, d.kind) << d.name << ": " << model.error().message();
    EXPECT_FALSE(model.error().message().empty());
  }
  // Every truncation of a valid model fails cleanly.
  for (std::size_t n = 0; n < good.size(); n += 97) {
    // Tries lengths 0, 97, 194 and so on. 97 % 4 is 1, so successive cuts fall at different places
    // within a 4-byte field.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(CrfModel::open(cut)) << n;
  }
}

// Both models still open. A bad label list shows when the tagger is created, a bad attribute list
// not before an item uses that attribute, which is why the second part tags attribute 0.
TEST(CrfModel, DamageFoundWhileTaggingIsAnError) {
  const auto good = read_fixture("synthetic.crfsuite");
  const std::uint32_t off_labelrefs = get32(good, 40), off_attrrefs = get32(good, 44);
  {
    auto bytes = good;
    put32(bytes, off_labelrefs + 12, 0xFFFFFFF0u);  // label 0's reference list
    auto model = CrfModel::open(bytes);
    ASSERT_TRUE(model);
    auto tagger = CrfTagger::create(model.value());
    ASSERT_FALSE(tagger);
    EXPECT_EQ(tagger.error().kind, CrfErrorKind::OutOfRange);
  }
  {
    auto bytes = good;
    const std::uint32_t list = get32(bytes, off_attrrefs + 12);  // attribute 0's reference list
    // A list holds its length first and then the feature ids, hence + 4. Its offset counts from
    // the start of the file, unlike offsets inside a dictionary.
    put32(bytes, list + 4, 0x00FFFFFFu);                         // its first feature id
    auto model = CrfModel::open(bytes);
    ASSERT_TRUE(model);
    auto tagger = CrfTagger::create(model.value());
    ASSERT_TRUE(tagger);
    std::vector<CrfItem> items = {{{0, 1.0}}};
    auto labels = tagger.value().tag(items);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error().kind, CrfErrorKind::OutOfRange);
  }
}

// A probe normally ends at an empty bucket. With none left, the lookup must stop after n buckets
// or it would go round forever.
TEST(CrfModel, FullHashTableEndsTheLookup) {
  auto bytes = read_fixture("synthetic.crfsuite");
  const std::uint32_t off_attrs = get32(bytes, 36);
  const std::string name = "w[7]";
  const std::uint32_t hv = cqdb_hash(name);
  const std::uint32_t t = hv % 256;
  const std::uint32_t toff = get32(bytes, off_attrs + 24 + 8 * t);
  const std::uint32_t n = get32(bytes, off_attrs + 24 + 8 * t + 4);
  ASSERT_GT(n, 0u);
  // Every bucket taken, each with the right hash but a record of another key.
  const std::uint32_t other = get32(bytes, off_attrs + get32(bytes, off_attrs + 20));  // record of id 0
  for (std::uint32_t k = 0; k < n; ++k) {
    // A bucket is a hash and a record offset, 8 bytes together. The matching hash makes the lookup
    // compare the key text and move on.
    put32(bytes, off_attrs + toff + 8 * k, hv);
    put32(bytes, off_attrs + toff + 8 * k + 4, other);
  }
  auto model = CrfModel::open(bytes);
  ASSERT_TRUE(model);
  auto id0 = model.value().attribute_name(0);
  ASSERT_TRUE(id0);
  // If id 0 were this name, the rigged buckets would find it and the last check would fail.
  ASSERT_NE(*id0, name);
  EXPECT_FALSE(model.value().attribute_id(name));
}

}  // namespace
}  // namespace mlq::text
