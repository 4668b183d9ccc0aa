#include "trovex/postings/four_lane_block.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

using Values = std::array<uint32_t, kPostingsBlockLen>;

std::vector<FourLaneDecoder> decoders() {
  std::vector<FourLaneDecoder> all{FourLaneDecoder::kScalar};
  if (four_lane_sse2_available()) all.push_back(FourLaneDecoder::kSse2);
  return all;
}

Values unpack(FourLaneDecoder decoder, const std::vector<uint8_t>& bytes, uint8_t bits) {
  Values out;
  out.fill(0xDEADBEEF);
  four_lane_unpack(decoder, bytes.data(), bits, out.data());
  return out;
}

// Width 28 from the layout's own example: a lane value may start in the top bits of one word
// and continue in the low bits of the lane's next word, four words (16 bytes) further on.
TEST(FourLaneBlock, Width28GoldenCrossesIntoTheLanesNextWord) {
  std::vector<uint8_t> bytes(28 * 16, 0);
  // value 1 = lane 1, number 0: bits 0..27 of lane 1's first word (bytes 4..7)
  bytes[4] = 0xFF, bytes[5] = 0xFF, bytes[6] = 0xFF, bytes[7] = 0x0F;
  // value 4 = lane 0, number 1: its low 4 bits are the top of lane 0's word 0 (byte 3), the
  // other 24 bits the low bits of lane 0's word 1 (bytes 16..18)
  bytes[3] = 0x10, bytes[16] = 0xEF, bytes[17] = 0xCD, bytes[18] = 0xAB;
  // value 127 = lane 3, number 31: lane bits 868..895 = word 27 bits 4..31 (byte 16*27 + 12)
  bytes[444] = 0xB0;

  Values expected{};
  expected[1] = 0x0FFFFFFF;
  expected[4] = 0x0ABCDEF1;
  expected[127] = 0xB;
  for (FourLaneDecoder decoder : decoders()) EXPECT_EQ(unpack(decoder, bytes, 28), expected);
  EXPECT_EQ(testing::pack_four_lane_block(expected, 28), bytes);
}

TEST(FourLaneBlock, Width32IsPlainLittleEndianAndWidth0ReadsNothing) {
  Values values;
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < kPostingsBlockLen; ++i) {
    values[i] = 0x01020304u * i + 7;
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(values[i] >> (8 * b)));
  }
  Values zeros{};
  for (FourLaneDecoder decoder : decoders()) {
    EXPECT_EQ(unpack(decoder, bytes, 32), values);
    Values out;
    out.fill(5);
    four_lane_unpack(decoder, nullptr, 0, out.data());
    EXPECT_EQ(out, zeros);
  }
  EXPECT_EQ(four_lane_block_bytes(0), 0u);
  EXPECT_EQ(four_lane_block_bytes(32), 512u);
}

TEST(FourLaneBlock, ScalarAndSse2AgreeWithThePackerForEveryWidth) {
  ASSERT_TRUE(four_lane_sse2_available());
  std::mt19937 rng(14);
  for (uint8_t bits = 0; bits <= 32; ++bits) {
    const uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    for (int round = 0; round < 20; ++round) {
      Values values;
      for (uint32_t& v : values) v = rng() & mask;
      if (round == 0) values.fill(mask);  // every bit set, so no bit may leak into a neighbour
      const auto bytes = testing::pack_four_lane_block(values, bits);
      ASSERT_EQ(bytes.size(), four_lane_block_bytes(bits));
      const Values scalar = unpack(FourLaneDecoder::kScalar, bytes, bits);
      const Values sse2 = unpack(FourLaneDecoder::kSse2, bytes, bits);
      ASSERT_EQ(scalar, values) << "width " << int{bits};
      ASSERT_EQ(sse2, scalar) << "width " << int{bits};
    }
  }
}

}  // namespace
}  // namespace trovex
