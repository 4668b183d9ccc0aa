/*
 * Exercises the reader on small byte arrays, checking both the values returned and where the
 * cursor ends up. Most cases use a borrowed span; those that need shared sub-views build the
 * reader from OwnedBytes. Short reads go through one helper that pins the error kind and its text.
 */
#include "trovex-common/byte_reader.h"

#include <gtest/gtest.h>

namespace trovex {
namespace {

// ASSERT_EQ returns from this helper on a wrong kind, before io_error() is dereferenced; the
// calling test carries on.
void expect_eof(const EngineError& error) {
  ASSERT_EQ(error.kind(), EngineErrorKind::IoError);
  EXPECT_EQ(error.io_error()->kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(error.display(), "An IO error occurred: 'failed to fill whole buffer'");
}

TEST(ByteReader, ReadsFixedWidthIntegersInBothByteOrders) {
  const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ByteReader reader{std::span<const uint8_t>(bytes)};
  EXPECT_EQ(*reader.read_u8(), 1);
  EXPECT_EQ(*reader.read_u16_le(), 0x0302);
  EXPECT_EQ(*reader.read_u32_be(), 0x04050607u);
  EXPECT_EQ(*reader.read_u64_le(), 0x0F0E0D0C0B0A0908u);
  EXPECT_TRUE(reader.at_end());
  // Goes back to the eight bytes just read, so the same data is checked in the other byte order.
  ASSERT_TRUE(reader.seek(7).ok());
  EXPECT_EQ(*reader.read_u64_be(), 0x08090A0B0C0D0E0Fu);
}

TEST(ByteReader, EveryShortReadIsAnErrorAndLeavesTheCursor) {
  const std::vector<uint8_t> bytes{1, 2, 3};
  ByteReader reader{std::span<const uint8_t>(bytes)};
  ASSERT_TRUE(reader.skip(1).ok());
  expect_eof(reader.read_u32_le().error());
  expect_eof(reader.read_u64_be().error());
  expect_eof(reader.read_bytes(3).error());
  // Two bytes are left here. The largest count shows that the check compares with the remainder
  // and does not add to the position, which would wrap.
  expect_eof(reader.skip(UINT64_MAX).error());
  expect_eof(reader.read_sub_reader(3).error());
  // Position 3 would be accepted as the end; 4 is the first one refused.
  expect_eof(reader.seek(4).error());
  EXPECT_EQ(reader.position(), 1u);
  EXPECT_EQ(*reader.read_u16_le(), 0x0302);
  expect_eof(reader.read_u8().error());
}

TEST(ByteReader, HugeCountsAreRefusedBeforeAnyAllocation) {
  const std::vector<uint8_t> bytes(16, 0);
  ByteReader reader{std::span<const uint8_t>(bytes)};
  EXPECT_TRUE(reader.require_elements(2, 8).ok());
  EXPECT_FALSE(reader.require_elements(3, 8).ok());
  EXPECT_FALSE(reader.require_elements(UINT64_MAX, 1).ok());
  // Elements that may take no bytes put no limit on the count.
  EXPECT_TRUE(reader.require_elements(UINT64_MAX, 0).ok());
}

TEST(ByteReader, OwnedReadsShareTheOwner) {
  // 0x83 is a one-byte VInt of value 3, so 9, 8, 7 form the body and 6 is left for the sub-reader.
  ByteReader reader(OwnedBytes::from_vector({0x83, 9, 8, 7, 6}));
  auto length = reader.read_vint_u64();
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(*length, 3u);
  auto body = reader.read_owned(*length);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->debug(), "OwnedBytes([9, 8, 7], len=3)");
  auto sub = reader.read_sub_reader(1);
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->read_owned(1)->debug(), "OwnedBytes([6], len=1)");
  expect_eof(sub->read_owned(1).error());
}

TEST(ByteReader, VIntReadsMoveOnlyOnSuccess) {
  // 0x2C is 44 and the low seven bits of 0x82 add 2 * 128, giving 300. The high bit ends a VInt,
  // so the lone 0x05 is unfinished.
  ByteReader reader(OwnedBytes::from_vector({0x2C, 0x82, 0x05}));
  EXPECT_EQ(*reader.read_vint_u32(), 300u);
  auto bad = reader.read_vint_u64();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().io_error()->message(), "Reach end of buffer while reading VInt");
  EXPECT_FALSE(reader.read_vint_u32().ok());
  EXPECT_EQ(reader.position(), 2u);
}

TEST(ByteReaderDeathTest, BorrowedReaderCannotHandOutOwnedBytes) {
  const std::vector<uint8_t> bytes{1};
  ByteReader reader{std::span<const uint8_t>(bytes)};
  EXPECT_DEATH((void)reader.read_owned(1), "needs a reader built from OwnedBytes");
}

}  // namespace
}  // namespace trovex
