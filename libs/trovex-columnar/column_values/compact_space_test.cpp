/*
 * Checks opening, decoding and searching of compact spaces, through the class itself and through
 * both views. One test compares the section writer's output with bytes written by hand, and the
 * others use that writer to build their input. Searches are compared with fixed row lists and with
 * a plain filter over the rows. The last test feeds damaged sections to open and expects a given
 * error kind and message for each.
 */
#include "trovex-columnar/column_values/compact_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex-columnar/column_error.h"
#include "trovex-columnar/testing/column_writer.h"

namespace trovex::columnar {
namespace {

using testing::Bytes;

// A failed open is recorded without stopping the test and yields null, so callers assert the
// pointer before using it.
std::shared_ptr<const CompactSpace> open_ok(const Bytes& bytes) {
  auto space = CompactSpace::open(OwnedBytes::from_vector(bytes));
  EXPECT_TRUE(space.ok()) << space.error().debug();
  return space.ok() ? *space : nullptr;
}

Ipv6Address ip(U128 value) { return u128_to_ipv6(value); }

TEST(CompactSpace, OneRangeOfOneAddress) {
  // Header VInt 0, codec 1, codes 1 and 1 at width 1; flags, min 5, max 5, 2 rows, width 1,
  // one range: gap 5, span 0; footer length 15.
  const Bytes bytes = {0x80, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x85, 0x85, 0x82, 0x01, 0x81, 0x85, 0x80,
                       15, 0, 0, 0};
  // Ties the writer to the hand-made bytes. The packed byte 0x03 is two 1-bit codes of 1.
  EXPECT_EQ(testing::compact_space_section({{5, 5}}, {1, 1}, 1, 5, 5), bytes);
  auto space = open_ok(bytes);
  ASSERT_TRUE(space);
  ASSERT_EQ(space->ranges().size(), 1u);
  EXPECT_EQ(space->ranges()[0].compact_start, 1u);
  auto addresses = compact_space_ipv6_view(space);
  EXPECT_EQ(addresses->get_val(1), ip(5));
  EXPECT_EQ(compact_space_u64_view(space)->get_val(0), 1u);
}

TEST(CompactSpace, TwoRangesEncodeDecodeAndSearch) {
  // [10, 20] takes codes 1 .. 11, [100, 100] code 12.
  const std::vector<uint32_t> codes = {1, 12, 5, 11, 12, 2, 7};
  // Width 4 is enough because the highest code, 12, is below 16.
  auto space = open_ok(testing::compact_space_section({{10, 20}, {100, 100}}, codes, 4, 10, 100));
  ASSERT_TRUE(space);
  EXPECT_EQ(space->ranges()[1].compact_start, 12u);
  EXPECT_EQ(space->decode(12), 100u);
  EXPECT_EQ(space->decode(11), 20u);
  const CompactEncoding gap = space->encode(50);
  EXPECT_FALSE(gap.found);
  // 50 lies after [10, 20], so the result is the index of [100, 100], not a code.
  EXPECT_EQ(gap.code_or_next_range, 1u);
  // 14 is 4 above the range's start, and the range starts at code 1, giving 5.
  EXPECT_EQ(space->encode(14).code_or_next_range, 5u);

  auto addresses = compact_space_ipv6_view(space);
  // Each search covers all seven rows and starts with an empty list, so no result carries over.
  auto search = [&](U128 lo, U128 hi) {
    std::vector<uint32_t> hits;
    addresses->row_ids_in_value_range(ip(lo), ip(hi), 0, 7, hits);
    return hits;
  };
  EXPECT_TRUE(search(50, 60).empty());                              // one gap
  EXPECT_EQ(search(50, 100), (std::vector<uint32_t>{1, 4}));        // code 12 only
  EXPECT_EQ(search(0, 11), (std::vector<uint32_t>{0, 5}));          // below the first range: from code 1
  EXPECT_EQ(search(19, U128(-1)), (std::vector<uint32_t>{1, 3, 4})); // above the last: to the last code
  EXPECT_TRUE(search(101, 200).empty());
  EXPECT_TRUE(search(0, 9).empty());
  EXPECT_TRUE(search(20, 10).empty());
  EXPECT_EQ(addresses->min_value(), ip(10));
  EXPECT_EQ(addresses->max_value(), ip(100));
  // Brute force over bounds inside, between and around the ranges.
  const U128 bounds[] = {0, 9, 10, 11, 15, 20, 21, 99, 100, 101};
  for (U128 lo : bounds) {
    for (U128 hi : bounds) {
      std::vector<uint32_t> expected;
      // Rows 2 to 5 hold 14, 20, 100 and 11. Leaving out rows at both ends also shows that the
      // search respects its row window.
      for (uint32_t row = 2; row < 6; ++row) {
        const U128 v = space->decode(codes[row]);
        if (lo <= v && v <= hi) expected.push_back(row);
      }
      std::vector<uint32_t> hits;
      addresses->row_ids_in_value_range(ip(lo), ip(hi), 2, 6, hits);
      EXPECT_EQ(hits, expected) << uint64_t(lo) << ".." << uint64_t(hi);
    }
  }
  // The u64 view: codes as values, and code ranges selecting the rows of those codes.
  auto code_view = compact_space_u64_view(space);
  EXPECT_EQ(code_view->min_value(), 1u);
  EXPECT_EQ(code_view->max_value(), 12u);
  // Both bounds run past the last code, 12: a lower bound of 13 must match no row, and an upper
  // bound of 13 or 14 must act like 12.
  for (uint64_t lo = 1; lo <= 13; ++lo) {
    for (uint64_t hi = 1; hi <= 14; ++hi) {
      std::vector<uint32_t> expected;
      for (uint32_t row = 0; row < codes.size(); ++row) {
        if (lo <= codes[row] && codes[row] <= std::min<uint64_t>(hi, 12)) expected.push_back(row);
      }
      std::vector<uint32_t> hits;
      code_view->row_ids_in_value_range(lo, hi, 0, 7, hits);
      EXPECT_EQ(hits, expected) << lo << ".." << hi;
    }
  }
  EXPECT_EQ(code_view->get_val(1), 12u);
}

TEST(CompactSpace, OpeningRefusesDamagedBytes) {
  const Bytes good = testing::compact_space_section({{10, 20}, {100, 100}}, {1, 12}, 4, 10, 100);
  // Overwrites only the lowest byte of the little-endian length, so f must stay below 256 and the
  // other three bytes must already be 0.
  auto with_footer_len = [&](uint32_t f) {
    Bytes b = good;
    b[b.size() - 4] = static_cast<uint8_t>(f);
    return b;
  };
  // Three codes of 4 bits (2 bytes) whose footer claims 9 rows (5 bytes): num_vals sits after
  // the header, codec, packed bytes, flags, min and max.
  Bytes rows_cut = testing::compact_space_section({{10, 20}}, {1, 1, 1}, 4, 10, 20);
  // The index adds 2 bytes for header and codec, 2 packed, 8 of flags and one each for min and
  // max. 0x89 is a final VInt byte holding 9.
  rows_cut[2 + 2 + 8 + 2] = 0x89;
  // Each entry is meant to pass the checks that come before its own. The code 12 entry, for
  // instance, has valid ranges and bounds, but [10, 20] ends at code 11.
  const struct {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"empty", {}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"no codec", {0x80}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"codec 2", testing::compact_space_section({{1, 1}}, {1}, 1, 1, 1, 2), IoErrorKind::InvalidData,
       "Unknown code `2.`"},
      {"footer under 8 bytes", {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"footer longer than the bytes", with_footer_len(200), IoErrorKind::InvalidData, kMidPastLenText},
      {"footer VInt cut", {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 9, 0, 0, 0}, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"no width byte", {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x81, 0x80, 11, 0, 0, 0},
       IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      // Damage the format leaves to the reader.
      {"ranges touching", testing::compact_space_section({{10, 20}, {20, 30}}, {1}, 5, 10, 30),
       IoErrorKind::InvalidData, kCompactRangesText},
      {"min outside the ranges", testing::compact_space_section({{10, 20}}, {1}, 4, 9, 20), IoErrorKind::InvalidData,
       kCompactBoundsText},
      {"code 0 in a row", testing::compact_space_section({{10, 20}}, {1, 0}, 4, 10, 20), IoErrorKind::InvalidData,
       kCompactCodeText},
      {"code past the last range", testing::compact_space_section({{10, 20}}, {12}, 4, 10, 20),
       IoErrorKind::InvalidData, kCompactCodeText},
      {"codes cut by the footer", rows_cut, IoErrorKind::InvalidData, kPackedTooShortText},
  };
  for (const auto& c : cases) {
    auto space = CompactSpace::open(OwnedBytes::from_vector(c.bytes));
    // Stops at the first entry that opens, since there would be no error to inspect.
    ASSERT_FALSE(space.ok()) << c.name;
    EXPECT_EQ(space.error().io_error()->kind(), c.kind) << c.name;
    EXPECT_EQ(space.error().io_error()->message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace trovex::columnar
