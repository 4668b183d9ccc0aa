/*
 * Checks the AAC encoder from its pure helpers up to a real encoding run. The first two tests pin
 * the sample conversion and the byte-rate table to exact numbers; the last feeds a sine through
 * libavcodec and checks counts and framing, not the sound itself. It needs a libavcodec with an
 * AAC encoder.
 */
#include "encoder/aac_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumenark::encoder {
namespace {

TEST(AacEncoder, SamplesBecomeTruncatedSixteenBitValues) {
  const std::vector<float> in = {0.5f, -1.0f, 1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.5f};
  // 0.5 scales to 16383.5, so 16383 and -16383 show truncation toward zero; rounding would give
  // 16384.
  const std::vector<std::int16_t> expected = {16383, -32767, 32767, -32767, 0, 0, -16383};
  const auto bytes = encoder_pcm_to_i16(in);
  ASSERT_EQ(bytes.size(), in.size() * 2);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
    EXPECT_EQ(value, expected[k]) << k;
  }
}

TEST(AacEncoder, BitRateTable) {
  // The first and last rows hit the lower and upper limits; 100000 shows the rounding, from 12500
  // down to 12000.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 12000},      {96000, 12000},  {100000, 12000},
                                                           {128000, 16000}, {160000, 20000}, {1000000, 24000}};
  for (auto [bits, bytes] : cases) EXPECT_EQ(aac_bytes_per_second(bits), bytes) << bits;
}

TEST(AacEncoder, EncodesRawFramesAndCountsWhatItWasFed) {
  auto made = aac_encoder_create(128000);
  ASSERT_TRUE(made.ok()) << made.message();
  AacEncoder& encoder = **made;
  EXPECT_TRUE(aac_encode_pcm(encoder, {}).empty());
  EXPECT_EQ(encoder.frames_fed, 0u);

  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<float> block(2048);
  // The phase continues across blocks through n * 1024, and k / 2 gives both channels the same
  // value.
  for (int n = 0; n < 20; ++n) {
    for (std::size_t k = 0; k < block.size(); ++k)
      block[k] = 0.3f * std::sin(static_cast<float>((n * 1024 + k / 2)) * 0.0575f);
    for (auto& f : aac_encode_pcm(encoder, block)) frames.push_back(std::move(f));
  }
  EXPECT_EQ(encoder.frames_fed, 20u * 1024);
  // The encoder holds a frame or two back; everything else comes out as raw frames (no ADTS sync word).
  EXPECT_GE(frames.size(), 17u);
  EXPECT_LE(frames.size(), 20u);
  for (const auto& f : frames) {
    ASSERT_FALSE(f.empty());
    EXPECT_FALSE(f.size() > 1 && f[0] == 0xFF && (f[1] & 0xF0) == 0xF0);
  }
}

}  // namespace
}  // namespace lumenark::encoder
