/*
 * Checks the builder from two sides: exact bytes and sizes for small inputs, and reading back
 * through Fst and FstStream for larger ones. The byte tests pin the layout, so a change to the
 * encoding shows up there even when reading still works. Other tests cover refused keys, their
 * error texts and build_fst_set.
 */
#include "trovex-fst/fst_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "trovex-fst/fst_stream.h"
#include "trovex-fst/testing/fst_bytes.h"

namespace trovex::fst {
namespace {

using testing::fst_bytes;
using testing::key;

// Gives each key output 0, so the expected bytes contain no output fields.
std::vector<uint8_t> build(const std::vector<std::vector<uint8_t>>& keys) {
  FstBuilder builder;
  for (size_t i = 0; i < keys.size(); ++i) {
    FstStatus status = builder.insert(keys[i], 0);
    EXPECT_TRUE(status.ok());
  }
  FstResult<std::vector<uint8_t>> bytes = std::move(builder).finish();
  EXPECT_TRUE(bytes.ok());
  return std::move(bytes).value();
}

TEST(FstBuilder, ByteExactSmallCases) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<uint8_t> expected;
  };
  // Body bytes start at offset 16, after the header. In the shared suffix case the node for b
  // fills 16 to 18 and has address 18. The root starts at 19, so both distances are 19 - 18 = 1,
  // the inputs stand in reverse order, and its state byte lands at 24.
  const Case cases[] = {
      {"no keys", {}, fst_bytes(2, {0x00, 0x00, 0x00}, 0, 18)},
      {"only the empty key", {key("")}, fst_bytes(2, {}, 1, 0)},
      // Both parents share the one node "b -> final" written for the first key.
      {"shared suffix", {key("ab"), key("cb")}, fst_bytes(2, {0x00, 0x10, 0x9A, 0x01, 0x01, 'c', 'a', 0x10, 0x02}, 2, 24)},
      {"common input t", {key("t")}, fst_bytes(2, {0x00, 0x10, 0x81}, 1, 18)},
      {"uncommon input W", {key("W")}, fst_bytes(2, {0x00, 0x10, 'W', 0x80}, 1, 19)},
      // The second node points at the node written just before it: one byte, no target.
      {"single next", {key("at")}, fst_bytes(2, {0x00, 0x10, 0x81, 0xC5}, 1, 19)},
      {"a and ab", {key("a"), key("ab")}, fst_bytes(2, {0x00, 'b', 0x10, 0x41, 0xC5}, 2, 20)},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.keys), c.expected) << c.name;
  // Without keys the root still takes three bytes, for sizes, count and state: 16 + 3 + 16 = 35.
  // With only the empty key the root is address 0 and takes none, which leaves 32.
  EXPECT_EQ(build({}).size(), 35u);
  EXPECT_EQ(build({key("")}).size(), 32u);
}

TEST(FstBuilder, IndexTableFromThirtyThreeTransitions) {
  // 32 is the last size without an index table and 33 the first with one; 256 also needs the
  // separate count byte.
  for (size_t n : {32u, 33u, 256u}) {
    std::vector<std::vector<uint8_t>> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back({static_cast<uint8_t>(n == 256 ? i : 'A' + i)});
    const std::vector<uint8_t> bytes = build(keys);
    const size_t table = n > 32 ? 256 : 0;
    const size_t count_byte = n > 63 ? 1 : 0;
    // All targets are the empty final node, so each transition costs one distance byte and one
    // input byte. For n = 33 the sum is 16 + 66 + 256 + 1 + 0 + 1 + 16 = 356.
    ASSERT_EQ(bytes.size(), 16 + n * 2 + table + 1 + count_byte + 1 + 16) << n;
    // The root is written last, so its state byte stands right before the 16-byte footer.
    const size_t state = bytes.size() - 17;
    EXPECT_EQ(bytes[state], n > 63 ? 0x00 : n) << n;
    if (count_byte) {
      EXPECT_EQ(bytes[state - 1], 1);  // 256 transitions
    }
    if (table) {
      const size_t table_at = 16 + 2 * n;
      EXPECT_EQ(bytes[table_at + keys[5][0]], 5);
      if (n == 33) {
        // The byte before 'A' is no key here, so its table entry keeps the filler value.
        EXPECT_EQ(bytes[table_at + 'A' - 1], 255);
      }
    }
    FstResult<Fst> fst = Fst::open(bytes);
    ASSERT_TRUE(fst.ok());
    for (const auto& k : keys) EXPECT_EQ(*fst->get(k), 0u);
  }
}

TEST(FstBuilder, RefusesDuplicateAndOutOfOrderKeys) {
  FstBuilder builder;
  ASSERT_TRUE(builder.insert(key("b"), 0).ok());
  FstStatus duplicate = builder.insert(key("b"), 0);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().kind(), FstErrorKind::DuplicateKey);
  EXPECT_EQ(duplicate.error().display(), "Error inserting duplicate key: b.");
  FstStatus order = builder.insert(key("a"), 0);
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().kind(), FstErrorKind::OutOfOrder);
  EXPECT_EQ(order.error().display(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");
  // A refused key changes nothing.
  ASSERT_TRUE(builder.insert(key("c"), 0).ok());
  FstResult<Fst> fst = Fst::open(std::move(builder).finish().value());
  ASSERT_TRUE(fst.ok());
  EXPECT_EQ(fst->len(), 2u);
  EXPECT_EQ(*fst->get(key("a")), std::nullopt);

  FstBuilder bytes_builder;
  // 255 cannot occur in valid UTF-8, so this key is printed as a list of numbers.
  ASSERT_TRUE(bytes_builder.insert(std::vector<uint8_t>{255, 1}, 0).ok());
  EXPECT_EQ(bytes_builder.insert(std::vector<uint8_t>{255, 1}, 0).error().display(),
            "Error inserting duplicate key: [255, 1].");
}

// Random key sets over a small alphabet (much sharing) and over all bytes, with ordinal outputs:
// every key answers its rank, absent keys nothing, and a stream yields exactly the set in order.
TEST(FstBuilder, RandomKeysRoundTripWithOrdinals) {
  // The fixed seed gives the same key sets on every run, so a failing round can be repeated.
  std::mt19937 rng(12);
  for (int round = 0; round < 40; ++round) {
    const int alphabet = round % 2 == 0 ? 4 : 256;
    // The set sorts byte vectors in the same order as compare_keys and drops duplicates, so insert
    // accepts each key. Lengths run from 0 to 6, so the empty key can turn up too.
    std::set<std::vector<uint8_t>> keys;
    const int count = 1 + static_cast<int>(rng() % 600);
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> k(rng() % 7);
      for (auto& b : k) b = static_cast<uint8_t>(round % 2 == 0 ? 'a' + rng() % alphabet : rng() % alphabet);
      keys.insert(k);
    }
    FstBuilder builder;
    uint64_t ordinal = 0;
    for (const auto& k : keys) ASSERT_TRUE(builder.insert(k, ordinal++).ok());
    FstResult<Fst> fst = Fst::open(std::move(builder).finish().value());
    ASSERT_TRUE(fst.ok());
    EXPECT_EQ(fst->len(), keys.size());
    ordinal = 0;
    for (const auto& k : keys) ASSERT_EQ(*fst->get(k), ordinal++);
    for (int probe = 0; probe < 200; ++probe) {
      std::vector<uint8_t> k(rng() % 8);
      // In even rounds the probes draw from five letters while the keys use four, and a probe may
      // be 7 bytes long, one more than any key. Both make absent keys common.
      for (auto& b : k) b = static_cast<uint8_t>(round % 2 == 0 ? 'a' + rng() % (alphabet + 1) : rng() % 256);
      const auto it = keys.find(k);
      const std::optional<uint64_t> expected =
          it == keys.end() ? std::nullopt : std::optional<uint64_t>(std::distance(keys.begin(), it));
      ASSERT_EQ(*fst->get(k), expected);
    }
    MatchAll all;
    Result<FstStream<MatchAll>> stream = FstStreamBuilder<MatchAll>(*fst, all).into_stream();
    ASSERT_TRUE(stream.ok());
    ordinal = 0;
    for (const auto& k : keys) {
      Result<std::optional<StreamItem>> item = stream->next();
      ASSERT_TRUE(item.ok() && item->has_value());
      // The key is copied into a vector because std::span has no equality operator.
      ASSERT_EQ(std::vector<uint8_t>((*item)->key.begin(), (*item)->key.end()), k);
      ASSERT_EQ((*item)->output, ordinal++);
    }
    EXPECT_FALSE(stream->next()->has_value());
  }
}

TEST(FstBuilder, BuildFstSetOpensTheSet) {
  const std::vector<std::vector<uint8_t>> keys = {key("abc"), key("abd"), key("b")};
  FstResult<Fst> set = build_fst_set(keys);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->len(), 3u);
  EXPECT_EQ(*set->get(key("abd")), 0u);
  const std::vector<std::vector<uint8_t>> unsorted = {key("b"), key("a")};
  // The builder's own error comes back through build_fst_set, so its kind can be tested here.
  FstResult<Fst> refused = build_fst_set(unsorted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), FstErrorKind::OutOfOrder);
}

}  // namespace
}  // namespace trovex::fst
