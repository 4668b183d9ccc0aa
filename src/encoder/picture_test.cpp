#include "encoder/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumenark::encoder {
namespace {

std::vector<std::uint8_t> uniform(std::uint64_t w, std::uint64_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> out(w * h * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) out[i] = r, out[i + 1] = g, out[i + 2] = b, out[i + 3] = 7;
  return out;
}

TEST(Nv12, UniformColoursGiveTheBt709LimitedRangeValues) {
  struct Case {
    std::uint8_t r, g, b, y, u, v;
  } cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},    {255, 0, 0, 63, 102, 240},
               {0, 255, 0, 173, 42, 26},       {0, 0, 255, 32, 240, 118}, {128, 128, 128, 126, 128, 128}};
  for (const Case& c : cases) {
    const auto rgba = uniform(16, 8, c.r, c.g, c.b);
    std::vector<std::uint8_t> nv12;
    ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), 16, 8, 16, 8, nv12).ok());
    ASSERT_EQ(nv12.size(), 16u * 8 * 3 / 2);
    for (std::size_t i = 0; i < 16 * 8; ++i) ASSERT_EQ(nv12[i], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    for (std::size_t i = 16 * 8; i < nv12.size(); i += 2) {
      ASSERT_EQ(nv12[i], c.u);
      ASSERT_EQ(nv12[i + 1], c.v);
    }
  }
}

TEST(Nv12, FrameOfTheEncoderSizeIsCopiedPixelForPixel) {
  std::vector<std::uint8_t> rgba(4 * 2 * 4, 0);
  rgba[0] = 255, rgba[1] = 255, rgba[2] = 255;  // (0,0) white, the rest black
  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), 4, 2, 4, 2, nv12).ok());
  EXPECT_EQ(nv12[0], 235);
  EXPECT_EQ(nv12[1], 16);
  EXPECT_EQ(nv12[4], 16);
}

TEST(Letterbox, FourByThreeInto720pIsDrawn960WideWithBarsOf160) {
  const LetterboxFit fit = letterbox_fit(1280, 720, 640, 480);
  EXPECT_EQ(fit.drawn_width, 960u);
  EXPECT_EQ(fit.drawn_height, 720u);
  EXPECT_EQ(fit.x0, 160u);
  EXPECT_EQ(fit.y0, 0u);

  const auto rgba = uniform(640, 480, 255, 255, 255);
  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), 640, 480, 1280, 720, nv12).ok());
  const std::size_t row = 360 * 1280;
  EXPECT_EQ(nv12[row + 159], 16);
  EXPECT_EQ(nv12[row + 160], 235);
  EXPECT_EQ(nv12[row + 1119], 235);
  EXPECT_EQ(nv12[row + 1120], 16);
}

TEST(Letterbox, FrameTooThinToDrawStaysBlack) {
  const auto rgba = uniform(4000, 1, 255, 255, 255);
  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), 4000, 1, 1280, 720, nv12).ok());
  EXPECT_EQ(letterbox_fit(1280, 720, 4000, 1).drawn_height, 0u);
  for (std::size_t i = 0; i < 1280 * 720; ++i) ASSERT_EQ(nv12[i], 16);
}

TEST(Nv12, IncompleteFramesAreRefused) {
  std::vector<std::uint8_t> rgba(8 * 8 * 4 - 1);
  std::vector<std::uint8_t> nv12{1, 2, 3};
  struct Case {
    std::uint64_t w, h;
  } cases[] = {{0, 8}, {8, 0}, {8, 8}};
  for (const Case& c : cases) {
    Status status = rgba_to_nv12(rgba.data(), rgba.size(), c.w, c.h, 16, 16, nv12);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), kFrameIncomplete);
  }
  EXPECT_EQ(nv12.size(), 3u);
}

}  // namespace
}  // namespace lumenark::encoder
