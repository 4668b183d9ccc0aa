/*
 * Tests the decoder against plain vectors that a fixture encodes into position bytes. Fixed reads
 * pin down block crossings, the tail and the rewind; seeded random reads and document-sized
 * running sums then compare many ranges with the source values. The last test damages a good
 * encoding one way at a time and matches the error text. Several tests reuse one decoder across
 * reads on purpose, since the anchor and buffer left by one read decide the path of the next.
 */
#include "trovex/positions/position_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "trovex/testing/index_fixture.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

// 300 values: two full blocks of different widths, then a tail of 44.
std::vector<uint32_t> stream_of_300() {
  std::vector<uint32_t> values;
  // The first block holds 0 to 6 and the second 128001 to 255001, so the blocks need different
  // widths and a wrong byte offset shows up.
  for (uint32_t i = 0; i < 300; ++i) values.push_back(i < 128 ? i % 7 : i * 1000 + 1);
  return values;
}

PositionDecoder open_over(const std::vector<uint8_t>& bytes) {
  auto decoder = PositionDecoder::open(OwnedBytes::from_vector(bytes));
  EXPECT_TRUE(decoder.ok()) << (decoder.ok() ? "" : decoder.error().display());
  return std::move(decoder).value();
}

std::vector<uint32_t> read(PositionDecoder& decoder, uint64_t from, size_t count) {
  // Prefilled with a value the 300-value stream does not contain, so a slot left unwritten there
  // fails the comparison.
  std::vector<uint32_t> out(count, 0xFFFFFFFF);
  EXPECT_TRUE(decoder.read(from, out).ok());
  return out;
}

std::vector<uint32_t> expected(const std::vector<uint32_t>& values, size_t from, size_t count) {
  return {values.begin() + from, values.begin() + from + count};
}

TEST(PositionDecoder, ReadsAcrossBlocksIntoTheTailAndAfterARewind) {
  const auto values = stream_of_300();
  PositionDecoder decoder = open_over(testing::write_position_stream(values));
  EXPECT_EQ(decoder.num_values(), 300u);
  EXPECT_EQ(read(decoder, 120, 20), expected(values, 120, 20));   // block 0 into block 1
  EXPECT_EQ(read(decoder, 250, 50), expected(values, 250, 50));   // block 1 into the tail
  EXPECT_EQ(read(decoder, 290, 10), expected(values, 290, 10));   // inside the tail
  // The read from 250 left the anchor on block 1; the one from 290 starts in the tail and moves it
  // to 2 * 128 = 256.
  EXPECT_EQ(decoder.anchor_offset(), 256u);
  EXPECT_EQ(read(decoder, 10, 5), expected(values, 10, 5));       // before the anchor: rewinds
  EXPECT_EQ(decoder.anchor_offset(), 0u);
  EXPECT_EQ(read(decoder, 0, 300), values);
  // An empty read at the very end is allowed, although no value exists at index 300.
  EXPECT_EQ(read(decoder, 300, 0), std::vector<uint32_t>{});
}

TEST(PositionDecoder, RandomReadsMatchTheStream) {
  std::mt19937 rng(9);
  // The lengths cover an empty stream, a tail alone, both sides of one full block, and several
  // blocks with a tail.
  for (size_t len : {0u, 5u, 127u, 128u, 129u, 1000u}) {
    std::vector<uint32_t> values(len);
    // The random shift varies the magnitude from 1 to 32 bits, so block widths and VInt lengths
    // vary too.
    for (auto& v : values) v = rng() >> (rng() % 32);
    PositionDecoder decoder = open_over(testing::write_position_stream(values));
    ASSERT_EQ(decoder.num_values(), len);
    // The `len > 0` test also keeps `rng() % len` from dividing by zero for the empty stream.
    for (int i = 0; i < 200 && len > 0; ++i) {
      const size_t from = rng() % len;
      const size_t count = rng() % (len - from + 1);
      ASSERT_EQ(read(decoder, from, count), expected(values, from, count)) << from << "+" << count;
    }
  }
}

// Documents of random lengths read as running sums, ascending (the in-block path) with jumps
// across blocks and back to the start, against sums of the plain stream. The slack past a
// document may be written; nothing beyond it.
TEST(PositionDecoder, DocumentRunningSumsMatchTheStreamAndStayWithinTheirSlack) {
  std::mt19937 rng(4);
  for (size_t len : {3u, 128u, 300u, 2000u}) {
    std::vector<uint32_t> values(len);
    for (auto& v : values) v = rng() >> (rng() % 32);
    PositionDecoder decoder = open_over(testing::write_position_stream(values));
    for (int pass = 0; pass < 3; ++pass) {
      // Passes 0 and 1 start at the front, so pass 1 has to go back over what pass 0 read; pass 2
      // starts in the middle.
      uint64_t at = pass == 2 ? len / 2 : 0;
      while (at < len) {
        // Pass 1 takes up to 150 values, more than a block holds, which forces the path across
        // blocks; the other passes take at most 9.
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(len - at, 1 + rng() % (pass == 1 ? 150 : 9)));
        // A start from the full 32-bit range lets sums wrap, as the decoder's arithmetic modulo
        // 2^32 must.
        const uint32_t start = rng();
        std::vector<uint32_t> want(count);
        uint32_t sum = start;
        for (uint32_t k = 0; k < count; ++k) want[k] = sum += values[at + k];

        constexpr uint32_t kGuard = 0xDEADBEEF;
        // One slot more than the slack permits: a write that reaches it changes the guard.
        std::vector<uint32_t> out(count + kPositionWriteSlack + 1, kGuard);
        ASSERT_TRUE(decoder.running_sum_into(at, count, start, out.data()).ok());
        ASSERT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + count), want) << len << " at " << at;
        ASSERT_EQ(out.back(), kGuard);

        // The leading 1 shows that appending keeps what was there and does not add it to the sums.
        std::vector<uint32_t> appended{1};
        ASSERT_TRUE(decoder.append_running_sum(at, count, start, appended).ok());
        want.insert(want.begin(), 1);
        ASSERT_EQ(appended, want);
        at += count + (rng() % 4 == 0 ? rng() % 200 : 0);
      }
    }
  }
  PositionDecoder decoder = open_over(testing::write_position_stream(stream_of_300()));
  std::vector<uint32_t> out{5};
  // 290 + 11 = 301 is one past the 300 values, so nothing may be appended, not even the ten that
  // exist.
  EXPECT_FALSE(decoder.append_running_sum(290, 11, 0, out).ok());
  EXPECT_EQ(out, std::vector<uint32_t>{5});
}

TEST(PositionDecoder, RefusesDamagedLayoutsAndReadsPastTheEnd) {
  const auto good = testing::write_position_stream(stream_of_300());  // 0x82, widths at 1..2
  auto unterminated = PositionDecoder::open(OwnedBytes::from_vector({0x01}));
  ASSERT_FALSE(unterminated.ok());
  EXPECT_EQ(unterminated.error().io_error()->message(), "Reach end of buffer while reading VInt");

  struct Case {
    std::vector<uint8_t> bytes;
    const char* comment;
  };
  auto wide = good;
  wide[2] = 33;
  auto short_blocks = good;
  // Three header bytes and 16 bytes per bit of width make up the full blocks; one less cuts the
  // last block short.
  short_blocks.resize(3 + 16 * (good[1] + good[2]) - 1);
  auto cut_tail = good;
  cut_tail.back() &= 0x7F;  // the last VInt loses its stop bit
  // In the last case, the fifth byte 0x90 is the stop bit plus 16, and 16 << 28 is 2^32, one above
  // the largest 32-bit value.
  const std::vector<Case> cases = {
      {{0x85, 3, 3}, "mid > len"},
      {wide, "bit width above 32"},
      {short_blocks, "beyond the positions bytes"},
      {cut_tail, "Reach end of buffer while reading VInt"},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x90}, "does not fit in 32 bits"},  // no blocks, a tail value of 2^32
  };
  for (const Case& c : cases) {
    auto decoder = PositionDecoder::open(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(decoder.ok()) << c.comment;
    EXPECT_THAT(decoder.error().data_corruption().comment, ::testing::HasSubstr(c.comment));
  }

  PositionDecoder decoder = open_over(good);
  std::vector<uint32_t> out(2, 7);
  // Index 299 exists but the second value does not; the whole read is refused, so `out` keeps both
  // sevens.
  EXPECT_FALSE(decoder.read(299, out).ok());
  EXPECT_FALSE(decoder.read(1ull << 62, out).ok());
  EXPECT_EQ(out, (std::vector<uint32_t>{7, 7}));
}

}  // namespace
}  // namespace trovex
