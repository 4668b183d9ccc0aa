/*
 * Pins down the in-memory set and the stored one, which is opened from a four-byte little-endian
 * bound followed by 64-bit words. The stored cases build their bytes by hand and compare the exact
 * error texts of the checked open, while the death tests match fragments of the fatal messages.
 */
#include "trovex-common/bitset.h"

#include <gtest/gtest.h>

#include "trovex-common/stored_bitset.h"

namespace trovex {
namespace {

// Covers both sides of a word boundary, and a bound of 0, where the scan starts at a word count of
// zero and must find nothing.
TEST(BitSet, WordCountFollowsTheBound) {
  EXPECT_EQ(bitset_with_max_value(0).words().size(), 0u);
  EXPECT_EQ(bitset_with_max_value(64).words().size(), 1u);
  EXPECT_EQ(bitset_with_max_value(65).words().size(), 2u);
  EXPECT_FALSE(bitset_first_non_empty_bucket(bitset_with_max_value(0), 0).has_value());
}

TEST(BitSet, InsertCountsNewMembersAndIteratesAscending) {
  BitSet set = bitset_with_max_value(300);
  // The 3 is inserted twice, so five inserts leave four members.
  for (uint32_t v : {299u, 3u, 64u, 3u, 130u}) set.insert(v);
  EXPECT_EQ(set.len(), 4u);
  EXPECT_TRUE(set.contains(64));
  EXPECT_FALSE(set.contains(65));
  std::vector<uint32_t> members;
  set.for_each([&](uint32_t v) { members.push_back(v); });
  EXPECT_EQ(members, (std::vector<uint32_t>{3, 64, 130, 299}));
  EXPECT_EQ(set.first_non_empty_bucket(0), 0u);
  // A bound of 300 gives five words. 299 lies in word 4 and word 3 is empty, so a scan from 3
  // lands on 4; a scan from 5 starts at the end and finds nothing.
  EXPECT_EQ(set.first_non_empty_bucket(3), 4u);
  EXPECT_FALSE(set.first_non_empty_bucket(5).has_value());
}

TEST(BitSetDeathTest, OutOfRangeIsFatal) {
  BitSet set = bitset_with_max_value(64);
  // With one word, 64 is the first number that falls outside it. As a scan start, 1 would still be
  // accepted, so the test uses 2.
  EXPECT_DEATH(set.insert(64), "out of range");
  EXPECT_DEATH(set.first_non_empty_bucket(2), "out of range");
}

TEST(StoredBitset, OpensHeaderAndWords) {
  // max_value 10, members 0 and 8 (byte 0 bit 0, byte 1 bit 0).
  auto set = stored_bitset_open(OwnedBytes::from_vector({10, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(set.max_value(), 10u);
  EXPECT_EQ(set.data().len(), 8u);
  EXPECT_TRUE(set.contains(0));
  EXPECT_FALSE(set.contains(1));
  EXPECT_TRUE(set.contains(8));
  EXPECT_EQ(set.count_ones(), 2u);
  EXPECT_EQ(stored_bitset_open(OwnedBytes::from_vector({0, 0, 0, 0})).data().len(), 0u);
}

// The damaged inputs are, in order, a header cut short, a single byte where whole words are
// expected, a bound of 65 with one word where two are needed, and a bound of 1 with no word at
// all.
TEST(StoredBitset, CheckedOpenRefusesDamagedBytes) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* display;
  } cases[] = {
      {{1, 2, 3}, "Data corrupted: 'Data corruption: mid > len.'"},
      {{1, 0, 0, 0, 0xFF}, "Data corrupted: 'Data corruption: stored bit set words are not a multiple of 8 bytes.'"},
      {{65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Data corrupted: 'Data corruption: stored bit set words do not cover its max_value.'"},
      {{1, 0, 0, 0}, "Data corrupted: 'Data corruption: stored bit set words do not cover its max_value.'"},
  };
  for (const auto& c : cases) {
    auto opened = stored_bitset_open_checked(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().display(), c.display);
  }
  EXPECT_TRUE(stored_bitset_open_checked(OwnedBytes::from_vector({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})).ok());
  // A bound of 64 is covered by exactly one word, and a bound of 0 needs none.
  EXPECT_TRUE(stored_bitset_open_checked(OwnedBytes::from_vector({64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).ok());
  EXPECT_TRUE(stored_bitset_open_checked(OwnedBytes::from_vector({0, 0, 0, 0})).ok());
}

TEST(StoredBitset, IntersectAndsTheWords) {
  auto a = stored_bitset_open(OwnedBytes::from_vector({70, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0}));
  auto b = stored_bitset_open(OwnedBytes::from_vector({70, 0, 0, 0, 0x3C, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto both = stored_bitset_intersect(a, b);
  EXPECT_EQ(both.max_value(), 70u);
  // 0x0F and 0x3C share bits 2 and 3, which gives 12, and bit 63 is set in both, which gives 128.
  // Member 64 is only in the first set and drops out, leaving three. The debug text shows the
  // first 10 of the 16 bytes.
  EXPECT_EQ(both.data().debug(), "OwnedBytes([12, 0, 0, 0, 0, 0, 0, 128, 0, 0], len=16)");
  EXPECT_EQ(both.count_ones(), 3u);
}

TEST(StoredBitsetDeathTest, FatalFormsKeepTheirTexts) {
  EXPECT_DEATH(stored_bitset_open(OwnedBytes::from_vector({1, 2, 3})), "mid > len");
  // The first four bytes are taken as the bound, which leaves one byte of words.
  EXPECT_DEATH(stored_bitset_open(OwnedBytes::from_vector({1, 2, 3, 4, 5})), "not a multiple of 8");
  auto set = stored_bitset_open(OwnedBytes::from_vector({64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_DEATH(set.contains(64), "out of range");
  auto other = stored_bitset_open(OwnedBytes::from_vector({63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_DEATH(stored_bitset_intersect(set, other), "max_value");
  // Has the same bound as `set` but no words, which this form of open accepts. Since the bounds
  // match, the intersection gets as far as comparing byte lengths.
  auto longer = stored_bitset_open(OwnedBytes::from_vector({64, 0, 0, 0}));
  EXPECT_DEATH(stored_bitset_intersect(set, longer), "byte length");
}

}  // namespace
}  // namespace trovex
