/*
 * Pins the VInt byte layout with literal bytes, then checks that the readers agree with it. The
 * cases gather at the edges: where the byte count grows, the fifth byte of a 32-bit value, and
 * input without a stop bit in reach. Cursor sizes are checked along with values, since a reader
 * that consumes too much or too little would spoil the next field.
 */
#include "trovex-common/vint.h"

#include <gtest/gtest.h>

#include <limits>

namespace trovex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes serialize(uint64_t value) {
  std::array<uint8_t, kVIntMaxBytesU64> buffer{};
  const size_t n = vint_serialize_u64(value, buffer);
  return Bytes(buffer.begin(), buffer.begin() + n);
}

TEST(VInt, SerializesWithStopBitOnLastByte) {
  const struct {
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x80}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {std::numeric_limits<uint64_t>::max(), {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize(c.value), c.bytes) << c.value;
}

TEST(VInt, ByteCountGrowsEverySevenBits) {
  for (unsigned bits = 1; bits < 64; ++bits) {
    const uint64_t below = uint64_t{1} << bits;
    // A value of `bits` one-bits needs bits / 7 bytes, rounded up. At bits = 7, 127 takes one byte
    // and 128 takes two.
    EXPECT_EQ(serialize(below - 1).size(), (bits + 6) / 7) << bits;
    EXPECT_EQ(serialize(below).size(), bits / 7 + 1) << bits;
  }
}

TEST(VInt, ReadsU64BackWhatWasWritten) {
  // 1 << 35 is the first value that needs six bytes, one more than the 32-bit readers accept.
  for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{127}, uint64_t{128}, uint64_t{300}, uint64_t{1} << 35,
                         std::numeric_limits<uint64_t>::max()}) {
    Bytes bytes = serialize(value);
    bytes.push_back(0x42);  // the next field must stay unread
    std::span<const uint8_t> cursor(bytes);
    auto read = vint_read_u64(cursor);
    ASSERT_TRUE(read.ok()) << value;
    EXPECT_EQ(*read, value);
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0], 0x42);
  }
}

TEST(VInt, U64RefusesBytesEndingBeforeStopBit) {
  // Twenty bytes without a stop bit carry the loop past shift 64, so the run must end in an error
  // and not in a value.
  for (const Bytes& bytes : {Bytes{}, Bytes{0x01}, Bytes(20, 0x7F)}) {
    std::span<const uint8_t> cursor(bytes);
    auto read = vint_read_u64(cursor);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().io_error()->kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(read.error().io_error()->message(), "Reach end of buffer while reading VInt");
    EXPECT_EQ(cursor.size(), bytes.size());
  }
}

TEST(VInt, U32KeepsOnlyLowFourBitsOfFifthByte) {
  // The second row has a trailing 0x99 that must stay unread. In the last row the fifth byte,
  // 0xFF, keeps only 0x0F, which lands at bit 28.
  const struct {
    Bytes bytes;
    uint32_t value;
    size_t used;
  } cases[] = {
      {{0x80}, 0, 1},
      {{0x2C, 0x82, 0x99}, 300, 2},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x8F}, 0xFFFFFFFFu, 5},
      {{0x00, 0x00, 0x00, 0x00, 0xFF}, 15u << 28, 5},
  };
  for (const auto& c : cases) {
    const auto [value, used] = vint_read_u32_no_advance(c.bytes);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(used, c.used);
    std::span<const uint8_t> cursor(c.bytes);
    EXPECT_EQ(vint_read_u32(cursor), c.value);
    EXPECT_EQ(cursor.size(), c.bytes.size() - c.used);
    auto checked = vint_read_u32_no_advance_checked(c.bytes);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->first, c.value);
  }
}

TEST(VInt, CheckedU32RefusesMalformedInput) {
  // The six-byte case does have a stop bit, but in the sixth byte, beyond the five that a 32-bit
  // read looks at.
  for (const Bytes& bytes : {Bytes{}, Bytes{0x01, 0x02}, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x86}}) {
    std::span<const uint8_t> cursor(bytes);
    auto read = vint_read_u32_checked(cursor);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().display(), "An IO error occurred: 'Corrupted data. Invalid VInt 32'");
    EXPECT_EQ(cursor.size(), bytes.size());
    EXPECT_FALSE(vint_read_u32_no_advance_checked(bytes).ok());
  }
}

TEST(VIntDeathTest, PlainU32StopsOnMalformedInput) {
  // Named outside the macro because the preprocessor would split a braced list at its commas.
  const Bytes five_without_stop{0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_DEATH(vint_read_u32_no_advance(five_without_stop), "Corrupted data. Invalid VInt 32");
  EXPECT_DEATH(
      {
        std::span<const uint8_t> empty;
        vint_read_u32(empty);
      },
      "Corrupted data. Invalid VInt 32");
}

}  // namespace
}  // namespace trovex
