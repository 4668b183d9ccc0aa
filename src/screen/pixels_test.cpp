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

}  // namespace
}  // namespace lumenark::screen
