/*
 * Builds u64 columns in three encodings (bit-packed, linear and blockwise) and checks what the
 * opened column answers. Sections come from the fixture writers or from literal bytes, go through
 * open_ok into open_u64_column_values, and are read back by row, batch, iterator and value range.
 * The broad check runs every encoding under every mapping against a brute-force search over the
 * stored words; the other tests pin single edges with fixed numbers. The last test expects damaged
 * bytes to fail at opening, since get_val returns a plain value and has no way to report an error.
 */
#include "trovex-columnar/column_values/u64_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "trovex-columnar/column_error.h"
#include "trovex-columnar/testing/column_writer.h"

namespace trovex::columnar {
namespace {

using testing::Bytes;
using testing::StatsFixture;

constexpr uint64_t kSlopeOneAndAHalf = uint64_t{3} << 31;  // 1.5 in 32.32 fixed point
// Unsigned wraparound gives the two's complement of 2.0 in 32.32 fixed point: 2^64 - 2^33, whose
// high half read as signed is -2.
constexpr uint64_t kSlopeMinusTwo = 0 - (uint64_t{1} << 33);

template <typename Mapping>
std::shared_ptr<const ColumnValues<typename Mapping::Value>> open_ok(const Bytes& section) {
  // A function that returns a value cannot use ASSERT, so a failed opening is recorded with EXPECT
  // and answered with null. Callers must assert the pointer before they dereference it.
  auto values = open_u64_column_values<Mapping>(OwnedBytes::from_vector(section));
  EXPECT_TRUE(values.ok()) << values.error().debug();
  return values.ok() ? *values : nullptr;
}

// Both value bounds are inclusive, while the row window 0..value_count excludes its end.
std::vector<uint32_t> hits_of(const ColumnValues<uint64_t>& values, uint64_t lo, uint64_t hi) {
  std::vector<uint32_t> hits;
  values.row_ids_in_value_range(lo, hi, 0, values.value_count(), hits);
  return hits;
}

TEST(U64ColumnValues, HandWrittenBitpackedSection) {
  // Codec 0; VInts min 10, gcd 5, amplitude 3, 3 rows; width 2: packed 0, 1, 3 -> 0b00'11'01'00.
  const Bytes section = {0x00, 0x8A, 0x85, 0x83, 0x83, 0x34};
  // The amplitude is counted in steps of the gcd: (25 - 10) / 5 = 3, which needs 2 bits. Rows fill
  // the byte from its low bits up, so row 2 is the 11 in bits 4 and 5 and reads back as 10 + 3 * 5
  // = 25. Comparing the writer with literal bytes first keeps the two from agreeing on a wrong
  // layout.
  EXPECT_EQ(testing::bitpacked_section({10, 15, 25}), section);
  auto values = open_ok<U64Mapping>(section);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->value_count(), 3u);
  EXPECT_EQ(values->get_val(0), 10u);
  EXPECT_EQ(values->get_val(1), 15u);
  EXPECT_EQ(values->get_val(2), 25u);
  EXPECT_EQ(values->min_value(), 10u);
  EXPECT_EQ(values->max_value(), 25u);
  // Between two multiples of the gcd nothing matches; the bound on a multiple does.
  EXPECT_TRUE(hits_of(*values, 11, 14).empty());
  // In steps above min 10, the bounds 11 and 15 become 1 (rounded up) and 1 (rounded down), which
  // is row 1. With 14 as the upper bound the second becomes 0 and the range is empty.
  EXPECT_EQ(hits_of(*values, 11, 15), (std::vector<uint32_t>{1}));
  // A range wholly below min or above max must be recognised before min is subtracted from its
  // bounds: 9 - 10 would wrap to a huge unsigned step.
  EXPECT_EQ(hits_of(*values, 0, 9).size(), 0u);
  EXPECT_EQ(hits_of(*values, 26, 90).size(), 0u);
  // The bit-packed codec empties the list it is given, even when nothing matches.
  std::vector<uint32_t> stale = {7};
  values->row_ids_in_value_range(20, 10, 0, 3, stale);
  EXPECT_TRUE(stale.empty());
}

TEST(U64ColumnValues, TheLineIsFixedPointWithSignedHighHalf) {
  EXPECT_EQ(linear_line_at(kSlopeOneAndAHalf, 0, 3), 4u);  // 4.5 rounded down
  // 100 + 5 * -2 = 90. Reading the slope's high half as unsigned would send the line far upwards
  // instead.
  EXPECT_EQ(linear_line_at(kSlopeMinusTwo, 100, 5), 90u);
  EXPECT_EQ(linear_line_at(0, 7, 1000), 7u);
  // Linear: residuals 0..4 over the line 100 - 2p; min and max come from the header alone.
  const StatsFixture stats{.min = 1, .gcd = 1, .amplitude = 999, .row_count = 6};
  // Row 5 is 100 - 2 * 5 + 5 = 95, with no min added. The rows span 95 to 100, while the header's
  // min 1 and amplitude 999 give 1 and 1 + 999 = 1000, so the bounds below can only have come from
  // the header.
  auto values = open_ok<U64Mapping>(testing::linear_section(stats, kSlopeMinusTwo, 100, 3, {0, 1, 2, 3, 4, 5}));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->get_val(5), 95u);
  EXPECT_EQ(values->get_val(0), 100u);
  EXPECT_EQ(values->min_value(), 1u);
  EXPECT_EQ(values->max_value(), 1000u);
}

TEST(U64ColumnValues, WidthFromTheAmplitude) {
  EXPECT_EQ(bitpacked_num_bits(0), 0);
  EXPECT_EQ(bitpacked_num_bits(1), 1);
  // Widths are exact up to 56 bits and then jump to 64: 2^56 needs 57 bits, but a section may not
  // carry a width from 57 to 63, and opening refuses one.
  EXPECT_EQ(bitpacked_num_bits((uint64_t{1} << 56) - 1), 56);
  EXPECT_EQ(bitpacked_num_bits(uint64_t{1} << 56), 64);
  // Amplitude 0: every row is min, and no packed byte is needed.
  auto constant = open_ok<U64Mapping>(testing::bitpacked_section_raw({.min = 42, .row_count = 1000}, {}, 0));
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->get_val(999), 42u);
  // With width 0 there is nothing to compare per row, so a range holding min must yield all 1000
  // rows.
  EXPECT_EQ(hits_of(*constant, 42, 42).size(), 1000u);
  // A 64-bit width reads whole words.
  const std::vector<uint64_t> wide = {0, uint64_t{1} << 60, UINT64_MAX};
  auto values = open_ok<U64Mapping>(testing::bitpacked_section(wide));
  ASSERT_TRUE(values);
  for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(values->get_val(row), wide[row]);
  EXPECT_EQ(hits_of(*values, 1, UINT64_MAX), (std::vector<uint32_t>{1, 2}));
}

TEST(U64ColumnValues, BlockwiseBlocksOf512Rows) {
  std::vector<uint64_t> stored;
  // Each value differs from 1000 by a multiple of 3, which gives the section a gcd above 1. The i
  // * 7 % 11 term scatters the rows around the line so that the residuals are not all equal.
  for (uint64_t i = 0; i < 513; ++i) stored.push_back(1000 + 3 * (i * 7 % 11) + 3 * i);
  auto values = open_ok<U64Mapping>(testing::blockwise_section_of(stored, kSlopeOneAndAHalf));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->get_val(512), stored[512]);  // position 0 of block 1
  EXPECT_EQ(values->get_val(511), stored[511]);
  // No rows: no block meta is read, the 4-byte metas length still ends the body.
  auto empty = open_ok<U64Mapping>(testing::blockwise_section({.row_count = 0}, {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value_count(), 0u);
  EXPECT_FALSE(empty->iter().next());
}

// Every codec under a mapping against the values it was written from, row by row and by a
// brute-force range search over every pair of bounds taken from the values and their neighbours.
template <typename Mapping>
void check_codecs(const std::vector<typename Mapping::Value>& typed, const std::vector<typename Mapping::Value>& bounds) {
  using T = typename Mapping::Value;
  std::vector<uint64_t> stored;
  // The reference must be const: iterating a const std::vector<bool> yields plain bool
  // temporaries, which only a const reference can bind to.
  for (const T& y : typed) stored.push_back(Mapping::to_stored(y));
  // The same rows are written over different lines. A line that fits badly changes the residuals,
  // never the decoded values, so all these sections must give equal answers.
  const std::pair<const char*, Bytes> sections[] = {
      {"bitpacked", testing::bitpacked_section(stored)},
      {"linear flat", testing::linear_section_of(stored, 0)},
      {"linear 1.5", testing::linear_section_of(stored, kSlopeOneAndAHalf)},
      {"linear -2", testing::linear_section_of(stored, kSlopeMinusTwo)},
      {"blockwise flat", testing::blockwise_section_of(stored, 0)},
      {"blockwise -2", testing::blockwise_section_of(stored, kSlopeMinusTwo)},
  };
  for (const auto& [name, section] : sections) {
    // The trace puts the encoding's name into each failure. A failed ASSERT below leaves only this
    // function, so the test goes on to its next mapping.
    SCOPED_TRACE(name);
    auto values = open_ok<Mapping>(section);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->value_count(), typed.size());
    auto iter = values->iter();
    EXPECT_EQ(iter.remaining(), typed.size());
    for (uint32_t row = 0; row < typed.size(); ++row) {
      // Stored words are compared instead of typed values because == on doubles cannot tell -0.0
      // from +0.0.
      EXPECT_EQ(Mapping::to_stored(values->get_val(row)), stored[row]) << row;
      EXPECT_EQ(Mapping::to_stored(*iter.next()), stored[row]) << row;
    }
    EXPECT_FALSE(iter.next());
    // The starting values are neutral for min and max, so the first row replaces both.
    uint64_t lowest = UINT64_MAX, highest = 0;
    for (uint64_t v : stored) lowest = std::min(lowest, v), highest = std::max(highest, v);
    EXPECT_EQ(Mapping::to_stored(values->min_value()), lowest);
    EXPECT_EQ(Mapping::to_stored(values->max_value()), highest);
    for (const T& lo : bounds) {
      for (const T& hi : bounds) {
        // With 700 rows, the window 3..600 starts inside the first block of 512 and ends inside
        // the second, so blockwise positions must be split at row 512. The window 5..2 is reversed
        // and must give no rows.
        for (const auto [first, last] : {std::pair<uint32_t, uint32_t>{0, uint32_t(typed.size())}, {3, 600}, {5, 2}}) {
          std::vector<uint32_t> expected;
          for (uint32_t row = first; row < std::min<uint32_t>(last, typed.size()); ++row) {
            // The mappings preserve order, so comparing stored words is the same as comparing
            // values. Pairs with lo above hi match nothing here, and the column has to agree.
            if (Mapping::to_stored(lo) <= stored[row] && stored[row] <= Mapping::to_stored(hi)) expected.push_back(row);
          }
          // A fresh list for each search keeps the comparison independent of whether an encoding
          // clears or extends the list it is given.
          std::vector<uint32_t> hits;
          values->row_ids_in_value_range(lo, hi, first, std::min<uint32_t>(last, typed.size()), hits);
          ASSERT_EQ(hits, expected) << "rows " << first << ".." << last;
        }
      }
    }
  }
}

// 700 rows: two blockwise blocks, the second short.
template <typename T, typename Make>
std::vector<T> rows_of(Make make) {
  // Callers must name T, because it appears only in the result and cannot be deduced from make.
  // The second block holds 700 - 512 = 188 rows.
  std::vector<T> out;
  for (uint32_t i = 0; i < 700; ++i) out.push_back(make(i));
  return out;
}

TEST(U64ColumnValues, EveryCodecUnderEveryMappingMatchesBruteForce) {
  // Rows run from 20 to 200 in steps of 5. The bounds 19, 20 and 21 sit below, on and above the
  // minimum, and 21 is also no multiple of the step.
  check_codecs<U64Mapping>(rows_of<uint64_t>([](uint32_t i) { return uint64_t{5} * (i % 37) + 20; }),
                           {0, 19, 20, 21, 25, 100, 200, UINT64_MAX});
  // Rows run from -6000 to 6000, so -1, 0 and 1 probe the place where the stored sign bit changes.
  check_codecs<I64Mapping>(rows_of<int64_t>([](uint32_t i) { return int64_t(i % 13) * 1000 - 6000; }),
                           {std::numeric_limits<int64_t>::min(), -6000, -1, 0, 1, 999, 6000, std::numeric_limits<int64_t>::max()});
  // The bound -1 lies between two rows a whole second apart: [-1, 0] finds only the zero rows and
  // [-4'000'000'000, -1] all the others.
  check_codecs<DateMapping>(rows_of<DateTime>([](uint32_t i) { return DateTime{int64_t(i % 5) * -1'000'000'000}; }),
                            {DateTime{-4'000'000'000}, DateTime{-1}, DateTime{0}});
  check_codecs<F64Mapping>(rows_of<double>([](uint32_t i) { return (double(i % 9) - 4.0) * 0.5; }),
                           {-std::numeric_limits<double>::infinity(), -2.0, -0.5, 0.0, 1.0, 1.5, 2.0});
  check_codecs<BoolMapping>(rows_of<bool>([](uint32_t i) { return i % 3 == 0; }), {false, true});
  // The last row is 699 * 2 = 1398, the largest value, while the bound 1 falls between two rows.
  check_codecs<U32Mapping>(rows_of<uint32_t>([](uint32_t i) { return i * 2; }), {0, 1, 2, 1398, UINT32_MAX});
}

TEST(U64ColumnValues, MappingEdges) {
  EXPECT_EQ(I64Mapping::from_stored(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(I64Mapping::from_stored(uint64_t{1} << 63), 0);
  const uint64_t plus_zero = uint64_t{1} << 63;
  // +0.0 has all bits clear and gains the sign bit, giving 2^63; -0.0 is the sign bit alone and
  // inverts to 2^63 - 1. The zeros are neighbours but distinct, so a range starting at 0.0 leaves
  // out -0.0.
  EXPECT_EQ(F64Mapping::to_stored(0.0), plus_zero);
  EXPECT_EQ(F64Mapping::to_stored(-0.0), plus_zero - 1);
  EXPECT_TRUE(std::signbit(F64Mapping::from_stored(plus_zero - 1)));
  EXPECT_FALSE(std::signbit(F64Mapping::from_stored(plus_zero)));
  // [-1.0, 1.0] finds both zeros.
  auto floats = open_ok<F64Mapping>(testing::bitpacked_section({plus_zero - 1, plus_zero, F64Mapping::to_stored(3.0)}));
  ASSERT_TRUE(floats);
  std::vector<uint32_t> hits;
  floats->row_ids_in_value_range(-1.0, 1.0, 0, 3, hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{0, 1}));
  // Any stored value but 0 reads true; [true, true] matches stored 1 only; [true, false] nothing.
  for (const Bytes& section : {testing::bitpacked_section({0, 1, 2}), testing::linear_section_of({0, 1, 2}, 0)}) {
    auto bools = open_ok<BoolMapping>(section);
    ASSERT_TRUE(bools);
    EXPECT_TRUE(bools->get_val(2));
    // The list still holds rows from the previous search, and an encoding need not empty it.
    hits.clear();
    bools->row_ids_in_value_range(true, true, 0, 3, hits);
    EXPECT_EQ(hits, (std::vector<uint32_t>{1}));
    hits.clear();
    bools->row_ids_in_value_range(true, false, 0, 3, hits);
    EXPECT_TRUE(hits.empty());
  }
}

TEST(U64ColumnValues, BatchesAndIteration) {
  auto values = open_ok<U64Mapping>(testing::linear_section_of({4, 8, 15, 16, 23, 42}, kSlopeOneAndAHalf));
  ASSERT_TRUE(values);
  const uint32_t rows[] = {5, 0, 3};
  uint64_t out[3];
  // Rows may be asked for in any order, and the output follows the request: 5, 0, 3 gives 42, 4,
  // 16.
  values->get_batch(rows, out);
  EXPECT_EQ(std::vector<uint64_t>(out, out + 3), (std::vector<uint64_t>{42, 4, 16}));
  std::optional<uint64_t> optional_out[3];
  values->get_batch_optional(rows, optional_out);
  EXPECT_EQ(optional_out[1], 4u);
  values->get_consecutive(2, std::span<uint64_t>(out, 3));
  EXPECT_EQ(std::vector<uint64_t>(out, out + 3), (std::vector<uint64_t>{15, 16, 23}));
  values->get_consecutive(0, std::span<uint64_t>());
  auto iter = values->iter();
  // nth(2) skips two rows, returns row 2 and consumes it, which leaves 6 - 3 = 3.
  EXPECT_EQ(iter.nth(2), 15u);
  EXPECT_EQ(iter.remaining(), 3u);
  // Advancing by more than the 3 rows left stops at the end; the remaining count must not wrap
  // below zero.
  iter.advance_by(10);
  EXPECT_FALSE(iter.next());
  // The output span is one element short of the three indexes. That is a caller's mistake, not
  // damaged data, so it ends the process instead of returning an error. The parentheses are
  // escaped because the text is matched as a regular expression.
  EXPECT_DEATH(values->get_batch(rows, std::span<uint64_t>(out, 2)), "indexes.len\\(\\) == output.len\\(\\)");
}

TEST(U64ColumnValues, OpeningRefusesDamagedSections) {
  const StatsFixture three{.min = 0, .gcd = 1, .amplitude = 7, .row_count = 3};
  const StatsFixture gcd_zero{.min = 0, .gcd = 0, .amplitude = 1, .row_count = 1};
  Bytes linear_no_width = testing::linear_section(three, 0, 0, 3, {});
  linear_no_width.pop_back();  // no packed bytes for width 3 and 3 rows -> also drop the width byte
  Bytes blockwise_big_metas = testing::blockwise_section(three, {{0, 0, 3, {1, 2, 3}}});
  // The last 4 bytes are the length of the block metas. Overwriting the first of them makes it
  // claim at least 64 bytes, more than the body holds.
  blockwise_big_metas[blockwise_big_metas.size() - 4] = 0x40;
  // The row counts are what make the cut sections too short: 3 rows of 3 bits need 9 bits, so 2
  // bytes, while two packed values fill only 1; 9 rows of 8 bits need 9 bytes where 3 exist; 513
  // rows need two block metas where one is written.
  const struct {
    const char* name;
    Bytes section;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"empty", {}, IoErrorKind::InvalidData, kCodecTypeText},
      {"codec 3", {3, 0x80, 0x81, 0x80, 0x80}, IoErrorKind::InvalidData, kCodecTypeText},
      {"header cut", {0, 0x80, 0x81, 0x01}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"gcd 0 bitpacked", testing::bitpacked_section_raw(gcd_zero, {1}, 1), IoErrorKind::InvalidData, kGcdZeroText},
      {"gcd 0 linear", testing::linear_section(gcd_zero, 0, 0, 1, {1}), IoErrorKind::InvalidData, kGcdZeroText},
      {"gcd 0 blockwise", testing::blockwise_section(gcd_zero, {{0, 0, 1, {1}}}), IoErrorKind::InvalidData,
       kGcdZeroText},
      {"linear without width", linear_no_width, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"linear width 57", testing::linear_section(three, 0, 0, 57, {1, 2, 3}), IoErrorKind::InvalidData,
       "assertion failed: num_bits <= 7 * 8 || num_bits == 64"},
      {"blockwise width 60", testing::blockwise_section(three, {{0, 0, 60, {1, 2, 3}}}), IoErrorKind::InvalidData,
       "assertion failed: num_bits <= 7 * 8 || num_bits == 64"},
      {"blockwise body under 4 bytes", {2, 0x80, 0x81, 0x80, 0x81, 0, 0}, IoErrorKind::InvalidData,
       kBlockwiseTooShortText},
      {"blockwise metas length past the body", blockwise_big_metas, IoErrorKind::InvalidData, kMidPastLenText},
      {"blockwise meta missing", testing::blockwise_section({.row_count = 513}, {{0, 0, 0, {}}}),
       IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      // Damage the format leaves to the reader: packed rows the section does not hold.
      {"bitpacked rows cut", testing::bitpacked_section_raw(three, {1, 2}, 3), IoErrorKind::InvalidData,
       kPackedTooShortText},
      {"linear rows cut", testing::linear_section({.row_count = 9}, 0, 0, 8, {1, 2, 3}), IoErrorKind::InvalidData,
       kPackedTooShortText},
      {"blockwise block past the data", testing::blockwise_section({.row_count = 600}, {{0, 0, 8, {}}, {0, 0, 8, {}}}),
       IoErrorKind::InvalidData, kPackedTooShortText},
  };
  for (const auto& c : cases) {
    auto values = open_u64_column_values<U64Mapping>(OwnedBytes::from_vector(c.section));
    // The assertion must come before error() is read, and it ends the loop at the first section
    // that opens.
    ASSERT_FALSE(values.ok()) << c.name;
    EXPECT_EQ(values.error().io_error()->kind(), c.kind) << c.name;
    EXPECT_EQ(values.error().io_error()->message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace trovex::columnar
