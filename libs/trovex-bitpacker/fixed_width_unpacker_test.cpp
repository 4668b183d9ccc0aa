/*
 * Packs known values with the fixture writer, reads them back through FixedWidthUnpacker and
 * compares, both for single reads and for range filters. Plain calls that run past the data are
 * expected to end the process with a given text, while the checked forms answer an error for the
 * same input. Random inputs come from generators with fixed seeds, so a failing width and index
 * recur on the next run.
 */
#include "trovex-bitpacker/fixed_width_unpacker.h"

#include <gtest/gtest.h>

#include <random>

#include "trovex-bitpacker/testing/bit_packer.h"

namespace trovex {
namespace {

using testing::pack_fixed_width;

// The widths the unpacker accepts. A value of at most 56 bits that starts at bit 0 to 7 of a byte
// ends within 63 bits, so it fits in eight bytes; 64-bit values start on a byte boundary.
std::vector<uint8_t> allowed_widths() {
  std::vector<uint8_t> widths;
  for (uint8_t w = 0; w <= 56; ++w) widths.push_back(w);
  widths.push_back(64);
  return widths;
}

std::vector<uint64_t> random_values(std::mt19937_64& rng, size_t count, uint8_t num_bits) {
  // Shifting a 64-bit one by 64 is undefined, so full width gets its all-ones mask separately.
  // Width 3 gives 8 - 1 = 7; width 0 gives 0, which makes every value zero.
  const uint64_t mask = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
  std::vector<uint64_t> values(count);
  for (auto& v : values) v = rng() & mask;
  return values;
}

TEST(FixedWidthUnpacker, AcceptsWidthsUpTo56And64) {
  // Going to 70 covers both refused stretches, 57 to 63 and 65 to 70, on either side of the
  // accepted 64.
  for (unsigned w = 0; w <= 70; ++w) {
    const bool allowed = w <= 56 || w == 64;
    auto checked = FixedWidthUnpacker::create_checked(static_cast<uint8_t>(w));
    ASSERT_EQ(checked.ok(), allowed) << w;
    if (allowed) {
      EXPECT_EQ(checked->mask(), w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1);
    } else {
      EXPECT_EQ(checked.error().io_error()->message(), "assertion failed: num_bits <= 7 * 8 || num_bits == 64");
    }
  }
}

TEST(FixedWidthUnpackerDeathTest, RefusedWidthsStop) {
  for (uint8_t w : {57, 63, 65}) {
    // The expected text is a regular expression here, so its star and bars are escaped.
    EXPECT_DEATH(fixed_width_unpacker_new(w), "assertion failed: num_bits <= 7 \\* 8 \\|\\| num_bits == 64");
  }
}

TEST(FixedWidthUnpacker, ReadsEveryValueBackIncludingTheLastBytes) {
  std::mt19937_64 rng(7);
  for (uint8_t w : allowed_widths()) {
    // At width 1, 77 values fill 10 bytes with 3 bits spare. The packer adds no padding, so the
    // last value starts in the final byte, with no eight bytes left to load from there.
    const auto values = random_values(rng, 77, w);
    const auto data = pack_fixed_width(values, w);
    const auto unpacker = fixed_width_unpacker_new(w);
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(unpacker.get(i, data), values[i]) << "width " << int(w) << " index " << i;
      ASSERT_EQ(*unpacker.get_checked(i, data), values[i]);
    }
  }
}

TEST(FixedWidthUnpacker, ZeroWidthNeedsNoDataAndFullWidthReadsWords) {
  const auto zero = fixed_width_unpacker_new(0);
  // Zero-width values occupy no bits, so a large index on an empty span still reads zero.
  EXPECT_EQ(zero.get(1'000'000, {}), 0u);
  const std::vector<uint8_t> words{1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const auto full = fixed_width_unpacker_new(64);
  EXPECT_EQ(full.get(0, words), 0x8000000000000001u);
  EXPECT_EQ(full.get(1, words), ~uint64_t{0});
  EXPECT_EQ(full.get(2, words), 0u);  // first byte right at the end: nothing left, reads zero
}

TEST(FixedWidthUnpacker, CheckedGetRefusesIndexesPastTheData) {
  const std::vector<uint8_t> data(3, 0xFF);
  const auto unpacker = fixed_width_unpacker_new(8);
  EXPECT_EQ(*unpacker.get_checked(2, data), 0xFFu);
  // At width 8, index 3 starts at byte 3, exactly the length, and reads zero; index 4 starts one
  // byte past the end and is refused.
  EXPECT_EQ(*unpacker.get_checked(3, data), 0u);
  auto beyond = unpacker.get_checked(4, data);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().io_error()->kind(), IoErrorKind::InvalidData);
  // Index times width does not fit in 64 bits here, and the answer must still be an error.
  EXPECT_FALSE(unpacker.get_checked(UINT64_MAX, data).ok());
}

TEST(FixedWidthUnpackerDeathTest, GetPastTheDataStops) {
  const std::vector<uint8_t> data(3, 0xFF);
  EXPECT_DEATH(fixed_width_unpacker_new(8).get(4, data), "out of range for slice of length 3");
}

TEST(FixedWidthUnpacker, IdsInRangeMatchesOneByOneOnBothPaths) {
  std::mt19937_64 rng(11);
  std::vector<CompactPath> paths{CompactPath::kScalar};
  if (vector_compaction_available()) paths.push_back(CompactPath::kVector);
  for (uint8_t w : allowed_widths()) {
    const auto values = random_values(rng, 300, w);
    const auto data = pack_fixed_width(values, w);
    const auto unpacker = fixed_width_unpacker_new(w);
    for (int trial = 0; trial < 20; ++trial) {
      const auto from = static_cast<uint32_t>(rng() % 300);
      // The modulus is at least 2, so to lies between from and 300; from 299 gives 299 or 300, and
      // empty spans occur too.
      const auto to = static_cast<uint32_t>(from + rng() % (301 - from));
      // Taking both bounds from the stored values makes the inclusive ends match real entries.
      uint64_t lo = values[rng() % values.size()];
      uint64_t hi = values[rng() % values.size()];
      if (trial % 2 == 0 && lo > hi) std::swap(lo, hi);  // odd trials keep empty ranges too
      if (trial == 3) hi = ~uint64_t{0};
      std::vector<uint32_t> expected;
      for (uint32_t i = from; i < to; ++i) {
        if (lo <= values[i] && values[i] <= hi) expected.push_back(i);
      }
      for (CompactPath path : paths) {
        // The stale ids show that the filter replaces the contents of out and does not append.
        std::vector<uint32_t> out{99, 98};
        unpacker.ids_in_range_with(path, lo, hi, from, to, data, out);
        ASSERT_EQ(out, expected) << "width " << int(w) << " [" << from << ", " << to << ") " << lo << ".." << hi;
      }
      std::vector<uint32_t> checked;
      ASSERT_TRUE(unpacker.ids_in_range_checked(lo, hi, from, to, data, checked).ok());
      ASSERT_EQ(checked, expected);
    }
  }
}

TEST(FixedWidthUnpacker, IdsInRangeEdgeCases) {
  const std::vector<uint64_t> values{5, 1ULL << 33, 7, 5};
  std::vector<uint32_t> out{1};
  const auto narrow = fixed_width_unpacker_new(8);
  const auto narrow_data = pack_fixed_width(std::vector<uint64_t>{5, 6, 7, 5}, 8);
  // The low bound is above anything 8 bits can hold. Cut to 32 bits it would become 0 and match
  // all four values.
  narrow.ids_in_range(uint64_t{1} << 32, ~uint64_t{0}, 0, 4, narrow_data, out);
  EXPECT_TRUE(out.empty());
  narrow.ids_in_range(5, 5, 3, 1, narrow_data, out);
  EXPECT_TRUE(out.empty());
  narrow.ids_in_range(5, 6, 0, 4, narrow_data, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 3}));
  const auto wide = fixed_width_unpacker_new(40);
  // 2^33 also has 32 zero low bits, so only a comparison in full width finds row 1 alone.
  wide.ids_in_range(1ULL << 33, 1ULL << 33, 0, 4, pack_fixed_width(values, 40), out);
  EXPECT_EQ(out, (std::vector<uint32_t>{1}));
}

TEST(FixedWidthUnpacker, CheckedIdsInRangeRefusesShortData) {
  const std::vector<uint8_t> data(3, 0);
  std::vector<uint32_t> out;
  auto narrow = fixed_width_unpacker_new(8).ids_in_range_checked(0, 10, 0, 4, data, out);
  ASSERT_FALSE(narrow.ok());
  EXPECT_EQ(narrow.error().io_error()->message(), "Requested index is out of bounds.");
  EXPECT_FALSE(fixed_width_unpacker_new(40).ids_in_range_checked(0, 10, 0, 2, data, out).ok());
  // Three 8-bit values fit the three bytes exactly, and all are zero, so each id matches. Four
  // values, or two of 40 bits (10 bytes), do not fit.
  EXPECT_TRUE(fixed_width_unpacker_new(8).ids_in_range_checked(0, 10, 0, 3, data, out).ok());
  EXPECT_EQ(out.size(), 3u);
}

TEST(FixedWidthUnpackerDeathTest, IdsInRangeOnShortDataStops) {
  const std::vector<uint8_t> data(3, 0);
  std::vector<uint32_t> out;
  EXPECT_DEATH(fixed_width_unpacker_new(8).ids_in_range(0, 10, 0, 4, data, out), "Requested index is out of bounds.");
}

}  // namespace
}  // namespace trovex
