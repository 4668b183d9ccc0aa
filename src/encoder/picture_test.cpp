/*
 * Checks the RGBA to NV12 conversion against fixed colour values, against a slow double-precision
 * model, and kernel against kernel. The model settles the right bytes on small pictures for the
 * scalar kernel too; the scalar kernel on one thread then serves as the reference for large random
 * pictures, so the second comparison leans on the first. The remaining tests pin the letterbox
 * geometry and the refusal of short or empty frames.
 */
#include "encoder/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumenark::encoder {
namespace {

// Alpha is 7 throughout, so a conversion that let alpha into its result would miss the expected
// values.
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
    // Chroma starts after the 128 luma bytes and runs to 192, U on even offsets and V on odd ones.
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
  // At equal size nothing is interpolated, so the white pixel must not bleed right (byte 1) or
  // down (byte 4, the start of the second row).
  EXPECT_EQ(nv12[0], 235);
  EXPECT_EQ(nv12[1], 16);
  EXPECT_EQ(nv12[4], 16);
}

// The conversion computed here from its definition, pixel by pixel in double precision: bilinear
// samples when the frame is scaled, BT.709 limited range, chroma from the mean of each 2 x 2 block.
std::vector<std::uint8_t> reference_nv12(const std::vector<std::uint8_t>& rgba, std::uint64_t w, std::uint64_t h,
                                         std::uint64_t W, std::uint64_t H) {
  // Starts as a black picture, chroma 128 and luma 16, so whatever the drawing loops leave alone
  // is already a correct bar.
  std::vector<std::uint8_t> out(W * H * 3 / 2, 128);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(W * H), 16);
  // The smaller ratio wins, so the whole frame fits and the bars fall in the other direction.
  const double scale = std::min(double(W) / double(w), double(H) / double(h));
  auto drawn = [](double v, std::uint64_t limit) {
    const double r = std::round(v);
    const std::uint64_t n = r < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(r), limit);
    return n & ~std::uint64_t{1};
  };
  // Rounds first, then drops to even: 64 x 48 into 20 x 14 scales by 0.2917, giving a width of
  // 18.67, then 19, then 18, and a height of 14.
  const std::uint64_t dw = drawn(double(w) * scale, W), dh = drawn(double(h) * scale, H);
  if (dw == 0 || dh == 0) return out;
  // Even corners keep the drawn area aligned with the 2 x 2 chroma blocks. A width of 18 in 20
  // leaves an offset of 1, which becomes 0, so both spare columns end up on the right.
  const std::uint64_t x0 = ((W - dw) / 2) & ~std::uint64_t{1}, y0 = ((H - dh) / 2) & ~std::uint64_t{1};
  auto p = [&](std::uint64_t c, std::uint64_t r, int k) { return double(rgba[(r * w + c) * 4 + k]); };
  auto colour = [&](std::uint64_t i, std::uint64_t j, int k) {
    if (dw == w && dh == h) return p(i, j, k);
    // Maps pixel centres, not corners. With 6 columns drawn as 12, column 0 gives -0.25, held at
    // 0, and column 1 gives 0.25, a quarter of the way from source column 0 to 1.
    const double sx = std::min(std::max((double(i) + 0.5) * double(w) / double(dw) - 0.5, 0.0), double(w - 1));
    const double sy = std::min(std::max((double(j) + 0.5) * double(h) / double(dh) - 0.5, 0.0), double(h - 1));
    const auto c0 = static_cast<std::uint64_t>(sx), r0 = static_cast<std::uint64_t>(sy);
    // On the last column or row the neighbour is the pixel itself; c0 + 1 would index past the
    // frame.
    const std::uint64_t c1 = std::min(c0 + 1, w - 1), r1 = std::min(r0 + 1, h - 1);
    const double fx = sx - double(c0), fy = sy - double(r0);
    const double top = p(c1, r0, k) * fx + p(c0, r0, k) * (1 - fx);
    const double bottom = p(c1, r1, k) * fx + p(c0, r1, k) * (1 - fx);
    return bottom * fy + top * (1 - fy);
  };
  auto clamp = [](double v, double lo, double hi) { return static_cast<std::uint8_t>(std::clamp(std::round(v), lo, hi)); };
  for (std::uint64_t j = 0; j < dh; ++j) {
    for (std::uint64_t i = 0; i < dw; ++i) {
      const double R = colour(i, j, 0), G = colour(i, j, 1), B = colour(i, j, 2);
      out[(y0 + j) * W + x0 + i] = clamp(0.1826 * R + 16 + 0.6142 * G + 0.0620 * B, 16, 235);
    }
  }
  // The drawn size is even, so i + 1 and j + 1 stay inside it.
  for (std::uint64_t j = 0; j < dh; j += 2) {
    for (std::uint64_t i = 0; i < dw; i += 2) {
      double rgb[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        // Averages the scaled colours before any rounding to bytes; rounding earlier could shift
        // the chroma by one.
        for (auto [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) rgb[k] += colour(i + di, j + dj, k);
        rgb[k] *= 0.25;
      }
      // One chroma row serves two luma rows, and x0 + i is even, so U lands on an even offset. For
      // 6 x 4 in 16 x 8, x0 is 2, and i = 4, j = 2 gives 128 + 16 + 6 = 150.
      const std::uint64_t at = W * H + ((y0 + j) / 2) * W + x0 + i;
      out[at] = clamp(-0.1006 * rgb[0] + 128 - 0.3386 * rgb[1] + 0.4392 * rgb[2], 16, 240);
      out[at + 1] = clamp(0.4392 * rgb[0] + 128 - 0.3989 * rgb[1] - 0.0403 * rgb[2], 16, 240);
    }
  }
  return out;
}

TEST(Nv12, NonUniformPicturesMatchTheConversionComputedIndependently) {
  struct Case {
    std::uint64_t w, h, W, H;
  } cases[] = {{6, 4, 16, 8}, {7, 5, 32, 18}, {64, 48, 20, 14}, {4, 2, 4, 2}, {5, 9, 12, 12}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgba(c.w * c.h * 4);
    for (std::uint64_t y = 0; y < c.h; ++y) {
      for (std::uint64_t x = 0; x < c.w; ++x) {
        std::uint8_t* px = &rgba[(y * c.w + x) * 4];
        // Each channel follows its own pattern, wrapping at 256, so swapped channels or mixed-up
        // rows and columns change the result.
        px[0] = static_cast<std::uint8_t>(x * 41 + y * 7);
        px[1] = static_cast<std::uint8_t>(255 - x * 13 - y * 29);
        px[2] = static_cast<std::uint8_t>((x * y * 53) ^ (x + 3 * y));
        px[3] = static_cast<std::uint8_t>(x);
      }
    }
    const std::vector<std::uint8_t> expected = reference_nv12(rgba, c.w, c.h, c.W, c.H);
    for (PictureKernel kernel : {PictureKernel::kScalar, PictureKernel::kSse41, PictureKernel::kAvx2}) {
      // An unsupported kernel would be replaced by another, and the run would then test that one
      // under the wrong name.
      if (!picture_kernel_supported(kernel)) continue;
      std::vector<std::uint8_t> nv12;
      ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), c.w, c.h, c.W, c.H, nv12, ConversionOptions{kernel, 0}).ok());
      ASSERT_EQ(nv12.size(), expected.size());
      const std::uint64_t luma = c.W * c.H;
      for (std::size_t k = 0; k < nv12.size(); ++k) {
        ASSERT_EQ(int(nv12[k]), int(expected[k]))
            << c.w << "x" << c.h << " in " << c.W << "x" << c.H << ", kernel " << int(kernel) << ": "
            << (k < luma ? "luma " + std::to_string(k) : (k % 2 ? "V " : "U ") + std::to_string(k - luma));
      }
    }
  }
}

// The vector kernels against the scalar one, byte for byte, on noise: every scaling case (the same
// size, smaller, larger, bars left and right, bars above and below, too thin to draw) into both
// recording sizes, odd and even source sizes, and tails of every length.
TEST(Nv12Kernels, VectorKernelsGiveTheScalarBytesOnRandomPictures) {
  // Several sizes sit close to a rounding edge: 1290 x 722 into 1280 x 720 is drawn 1280 x 716
  // with bars of two rows, and 1281 x 721 into 1920 x 1080 is drawn 1918 wide.
  struct Case {
    std::uint64_t w, h, W, H;
  } cases[] = {{1280, 720, 1280, 720}, {1920, 1080, 1920, 1080}, {1920, 1080, 1280, 720}, {1280, 720, 1920, 1080},
               {1919, 1079, 1280, 720}, {1281, 721, 1920, 1080}, {640, 480, 1280, 720},   {1023, 767, 1920, 1080},
               {1920, 600, 1280, 720},  {3001, 999, 1920, 1080}, {4000, 1, 1280, 720},    {1, 4000, 1920, 1080},
               {17, 9, 1280, 720},      {2, 2, 1920, 1080},      {1290, 722, 1280, 720},  {1934, 1080, 1920, 1080}};
  // The fixed seed makes a failure repeatable. The state runs on from case to case, so the
  // pictures differ in content as well as size.
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    return static_cast<std::uint8_t>(state >> 24);
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgba(c.w * c.h * 4);
    for (std::uint8_t& byte : rgba) byte = next();
    std::vector<std::uint8_t> reference;
    ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), c.w, c.h, c.W, c.H, reference,
                             ConversionOptions{PictureKernel::kScalar, 1})
                    .ok());
    for (PictureKernel kernel : {PictureKernel::kSse41, PictureKernel::kAvx2, PictureKernel::kBest}) {
      if (!picture_kernel_supported(kernel)) continue;
      // The reference came from one thread, so a seam between bands of rows shows up as a
      // mismatch.
      for (unsigned threads : {1u, 3u, 8u}) {
        // A used buffer of the right size: the bars must be written, not left from before.
        std::vector<std::uint8_t> nv12(nv12_size(c.W, c.H), 0xAB);
        ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), c.w, c.h, c.W, c.H, nv12, ConversionOptions{kernel, threads})
                        .ok());
        ASSERT_EQ(nv12.size(), reference.size());
        // Reads as many reference bytes as nv12 holds, which is why the sizes are compared first.
        const auto mismatch = std::mismatch(nv12.begin(), nv12.end(), reference.begin());
        ASSERT_TRUE(mismatch.first == nv12.end())
            << c.w << "x" << c.h << " in " << c.W << "x" << c.H << ", kernel " << int(kernel) << ", " << threads
            << " threads: byte " << (mismatch.first - nv12.begin()) << " is " << int(*mismatch.first) << ", not "
            << int(*mismatch.second);
      }
    }
  }
}

// The ratios are 1280 / 640 = 2 and 720 / 480 = 1.5; 1.5 wins, giving 960 x 720 and (1280 - 960) /
// 2 = 160 on either side.
TEST(Letterbox, FourByThreeInto720pIsDrawn960WideWithBarsOf160) {
  const LetterboxFit fit = letterbox_fit(1280, 720, 640, 480);
  EXPECT_EQ(fit.drawn_width, 960u);
  EXPECT_EQ(fit.drawn_height, 720u);
  EXPECT_EQ(fit.x0, 160u);
  EXPECT_EQ(fit.y0, 0u);

  const auto rgba = uniform(640, 480, 255, 255, 255);
  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), 640, 480, 1280, 720, nv12).ok());
  // Row 360 is halfway down. The drawn columns run from 160 to 1119, and the checks sit on both
  // sides of each edge.
  const std::size_t row = 360 * 1280;
  EXPECT_EQ(nv12[row + 159], 16);
  EXPECT_EQ(nv12[row + 160], 235);
  EXPECT_EQ(nv12[row + 1119], 235);
  EXPECT_EQ(nv12[row + 1120], 16);
}

// The scale is 1280 / 4000 = 0.32, so the single row rounds to a height of 0. The conversion still
// succeeds and gives a black picture.
TEST(Letterbox, FrameTooThinToDrawStaysBlack) {
  const auto rgba = uniform(4000, 1, 255, 255, 255);
  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(rgba_to_nv12(rgba.data(), rgba.size(), 4000, 1, 1280, 720, nv12).ok());
  EXPECT_EQ(letterbox_fit(1280, 720, 4000, 1).drawn_height, 0u);
  for (std::size_t i = 0; i < 1280 * 720; ++i) ASSERT_EQ(nv12[i], 16);
}

TEST(Nv12, IncompleteFramesAreRefused) {
  // One byte short of 8 x 8 x 4 = 256. The cases with a zero side need no bytes at all, so there
  // the refusal has to come from the size itself.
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
  // A refused call must leave the three bytes in place instead of resizing to the 384 of a 16 x 16
  // picture.
  EXPECT_EQ(nv12.size(), 3u);
}

}  // namespace
}  // namespace lumenark::encoder
