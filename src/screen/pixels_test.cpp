#include "screen/pixels.h"

#include <gtest/gtest.h>

namespace lumenark::screen {
namespace {

TEST(BgrxToRgba, SwapsRedAndBlueSetsAlphaAndCutsTheRectangle) {
  // 3 x 2 pixels, rows padded to 16 bytes; pixel (c, r) is B=c, G=r, R=0x80, X=0x11.
  std::vector<std::uint8_t> source(16 * 2, 0xee);
  for (std::uint8_t r = 0; r < 2; ++r) {
    for (std::uint8_t c = 0; c < 3; ++c) {
      std::uint8_t* p = source.data() + r * 16 + c * 4;
      p[0] = c;
      p[1] = r;
      p[2] = 0x80;
      p[3] = 0x11;
    }
  }
  std::vector<std::uint8_t> out(99, 0);
  bgrx_to_rgba(source.data(), 16, 1, 0, 2, 2, out);
  const std::vector<std::uint8_t> want = {0x80, 0, 1, 255, 0x80, 0, 2, 255, 0x80, 1, 1, 255, 0x80, 1, 2, 255};
  EXPECT_EQ(out, want);
}

// Wide rectangles go eight pixels a step: every width around the step, at odd offsets and strides.
TEST(BgrxToRgba, WideRectanglesGiveTheSameBytesPixelByPixel) {
  for (std::uint32_t width : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 1921u}) {
    // The widest also makes a picture large enough to be written past the cache.
    const std::uint32_t height = width > 1000 ? 300 : 3, x = 3, y = 1;
    const std::size_t stride = (width + x + 2) * 4;
    std::vector<std::uint8_t> source(stride * (height + y));
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    std::vector<std::uint8_t> out;
    bgrx_to_rgba(source.data(), stride, x, y, width, height, out);
    ASSERT_EQ(out.size(), std::size_t{width} * height * 4);
    for (std::uint32_t r = 0; r < height; ++r) {
      for (std::uint32_t c = 0; c < width; ++c) {
        const std::uint8_t* in = source.data() + (y + r) * stride + (x + c) * 4;
        const std::uint8_t* px = out.data() + (std::size_t{r} * width + c) * 4;
        ASSERT_EQ(px[0], in[2]) << width << " wide, pixel " << c << "," << r;
        ASSERT_EQ(px[1], in[1]);
        ASSERT_EQ(px[2], in[0]);
        ASSERT_EQ(px[3], 255);
      }
    }
  }
}

}  // namespace
}  // namespace lumenark::screen
