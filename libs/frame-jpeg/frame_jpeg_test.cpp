/*
 * Checks the size arithmetic, the two JPEG encoders and the answer framing through their public
 * functions. The encoder tests build pixels in memory, encode them and inspect the Result; where
 * content matters, decode() turns the JPEG back into RGB so that sizes and colours can be
 * compared. Colours are compared within a few levels because JPEG is lossy, while pairs of inputs
 * that should be equivalent must give identical bytes. The tests share only helpers, no state, so
 * their order does not matter.
 */
#include "frame-jpeg/frame_jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "frame-jpeg/frame_answer.h"

namespace lumenark::frame_jpeg {
namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  // Rows are packed, three bytes a pixel: pixel x of row y starts at (y * width + x) * 3.
  std::vector<std::uint8_t> rgb;
};

// Also asserts 4:2:0 subsampling for each JPEG passed through it. The checks are EXPECT because
// ASSERT returns without a value and compiles only in void functions. The header is read first,
// since its size determines the RGB buffer; the pitch of 0 in the second call means rows without
// gaps.
Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  EXPECT_EQ(tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colourspace), 0);
  EXPECT_EQ(subsampling, TJSAMP_420);
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  EXPECT_EQ(tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0), 0);
  tjDestroy(h);
  return d;
}

// A BGRX frame of one colour, `stride` bytes a row, the padding and fourth bytes set to `filler`.
std::vector<std::uint8_t> bgrx(std::uint32_t width, std::uint32_t height, std::size_t stride, std::uint8_t r,
                               std::uint8_t g, std::uint8_t b, std::uint8_t filler) {
  // The last row has no padding, so this is the shortest buffer the geometry allows: 4 x 3 at
  // stride 20 takes 2 * 20 + 16 = 56 bytes. Needs height >= 1, because height - 1 is unsigned.
  std::vector<std::uint8_t> out((height - 1) * stride + width * 4, filler);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &out[y * stride + x * 4];
      p[0] = b, p[1] = g, p[2] = r;
    }
  }
  return out;
}

// The cases pin the rounding: 1440 * 1920 / 3440 = 803.7 gives 804, but 1080 * 1920 / 1921 =
// 1079.4 gives 1079, so heights go to the nearest integer. 5000 x 1 would round to 0 and is held
// at 1. A width equal to the maximum leaves the size unchanged.
TEST(ReducedSize, KeepsTheAspectWithinTheMaximumWidth) {
  struct Case {
    std::uint32_t w, h;
    PictureSize want;
  };
  const Case cases[] = {
      {3840, 2160, {1920, 1080}}, {2560, 1080, {1920, 810}}, {3440, 1440, {1920, 804}},
      {1921, 1080, {1920, 1079}}, {1920, 1200, {1920, 1200}}, {5000, 1, {1920, 1}},
      {800, 600, {800, 600}},
  };
  for (const Case& c : cases) EXPECT_EQ(reduced_size(c.w, c.h, 1920), c.want) << c.w << "x" << c.h;
}

// Each case breaks one rule against a valid 56-byte frame: a zero side, a stride of 15 below 4 * 4
// = 16, or 55 bytes. The huge case needs about 2^60 bytes, so the length has to be computed in 64
// bits.
TEST(EncodeBgraFrame, RefusesOddGeometryBeforeReadingPixels) {
  const auto good = bgrx(4, 3, 20, 1, 2, 3, 0);
  struct Case {
    std::uint32_t w, h;
    std::size_t stride, bytes;
  };
  const Case refused[] = {
      {0, 3, 20, good.size()}, {4, 0, 20, good.size()}, {4, 3, 15, good.size()}, {4, 3, 20, good.size() - 1},
      {4, 0x40000000, 0x40000000, good.size()},  // a last row far past the buffer
  };
  for (const Case& c : refused) {
    auto r = encode_bgra_frame({good.data(), c.bytes}, c.w, c.h, c.stride, 1920, 80);
    // ASSERT, because message() requires a failed result and must not be reached on a success.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), kOddSize);
  }
  // Exactly long enough: no padding after the last row.
  EXPECT_TRUE(encode_bgra_frame(good, 4, 3, 20, 1920, 80).ok());
}

TEST(EncodeBgraFrame, TakesRedFromByteTwoAndIgnoresPaddingAndFourthByte) {
  const auto plain = encode_bgra_frame(bgrx(64, 32, 256, 250, 10, 20, 0), 64, 32, 256, 1920, 80);
  const auto noisy = encode_bgra_frame(bgrx(64, 32, 256, 250, 10, 20, 0xAB), 64, 32, 256, 1920, 80);
  ASSERT_TRUE(plain.ok() && noisy.ok());
  // Whole files are compared, so a filler byte that influenced even one coefficient would show.
  EXPECT_EQ(*plain, *noisy);
  const std::vector<std::uint8_t>& jpeg = *plain;
  // A JPEG stream starts with the marker FF D8 and ends with FF D9.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg.back(), 0xD9);
  // A flat 64 x 32 picture encodes to far less than this, so the capacity can only come from the
  // initial reservation.
  EXPECT_GE(jpeg.capacity(), kBgraCapacityBytes);
  Decoded d = decode(jpeg);
  EXPECT_EQ(d.width, 64);
  EXPECT_NEAR(d.rgb[0], 250, 6);
  EXPECT_NEAR(d.rgb[1], 10, 6);
  EXPECT_NEAR(d.rgb[2], 20, 6);
}

TEST(EncodeRgbaImage, ReducesWiderPicturesAndIgnoresAlpha) {
  auto image = [](std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
    RgbaImage img{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      img.rgba[i] = 30, img.rgba[i + 1] = 200, img.rgba[i + 2] = 90, img.rgba[i + 3] = alpha;
    }
    return img;
  };
  struct Case {
    std::uint32_t w, h;
    int want_w, want_h;
  };
  const Case cases[] = {{1920, 8, 1920, 8}, {1921, 8, 1920, 8}, {5000, 1, 1920, 1}, {3840, 2160, 1920, 1080}};
  for (const Case& c : cases) {
    auto jpeg = encode_rgba_image(image(c.w, c.h, 255), 1920, 82);
    ASSERT_TRUE(jpeg.ok()) << jpeg.message();
    EXPECT_GE(jpeg->capacity(), kRgbaCapacityBytes);
    Decoded d = decode(*jpeg);
    EXPECT_EQ(d.width, c.want_w);
    EXPECT_EQ(d.height, c.want_h);
    EXPECT_NEAR(d.rgb[1], 200, 6);
  }
  // Alpha 0 and 255 must give the same file on both routes: 300 wide is reduced to 200 first, 30
  // wide is encoded at its own size.
  EXPECT_EQ(*encode_rgba_image(image(300, 20, 0), 200, 82), *encode_rgba_image(image(300, 20, 255), 200, 82));
  EXPECT_EQ(*encode_rgba_image(image(30, 20, 0), 200, 82), *encode_rgba_image(image(30, 20, 255), 200, 82));
}

TEST(EncodeRgbaImage, BoxReductionAveragesEachCell) {
  // Two columns, black and white, shrunk to one: the mean grey.
  RgbaImage img{std::vector<std::uint8_t>(2 * 16 * 4), 32, 16};
  // Replaces the 128 initial bytes with the 2,048 that 32 x 16 pixels need; a byte count that does
  // not match the size is refused.
  img.rgba.assign(std::size_t{32} * 16 * 4, 0);
  for (std::size_t y = 0; y < 16; ++y) {
    for (std::size_t x = 16; x < 32; ++x) {
      for (int ch = 0; ch < 3; ++ch) img.rgba[(y * 32 + x) * 4 + ch] = 255;
    }
  }
  auto jpeg = encode_rgba_image(img, 16, 90);  // 32 x 16 -> 16 x 8: cells of 2 x 2
  ASSERT_TRUE(jpeg.ok());
  Decoded d = decode(*jpeg);
  // The black and white halves meet at column 16, a cell border, so no cell mixes them and both
  // ends keep their pure colour.
  EXPECT_EQ(d.width, 16);
  EXPECT_NEAR(d.rgb[0], 0, 8);
  EXPECT_NEAR(d.rgb[3 * 15], 255, 8);

  RgbaImage two{std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}, 2, 1};
  Decoded grey = decode(*encode_rgba_image(two, 1, 90));
  // The mean of 0 and 255 is 127.5; picking either column instead of averaging would give 0 or
  // 255.
  EXPECT_NEAR(grey.rgb[0], 128, 4);
}

// A width of 1 is under the maximum, so the height stays 70,000 and the encoder itself refuses it.
// Its text belongs to the library, hence only the check that there is one. The second picture has
// 15 bytes where 2 x 2 needs 16.
TEST(EncodeRgbaImage, TooTallForJpegAndMismatchedBytesFail) {
  RgbaImage tall{std::vector<std::uint8_t>(std::size_t{70000} * 4, 128), 1, 70000};
  auto r = encode_rgba_image(std::move(tall), 1920, 82);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.message().empty());
  EXPECT_EQ(encode_rgba_image({std::vector<std::uint8_t>(15), 2, 2}, 1920, 82).message(), kOddSize);
}

// An answer is the sequence as 8 little-endian bytes, followed by the JPEG if the two sequence
// arguments differ: 8 + 4 = 12 bytes here. The test is for difference, not growth, so 2 against 9
// still carries the picture.
TEST(FrameAnswer, CarriesThePictureOnlyWhenTheSequenceMoved) {
  const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xD9};
  const auto fresh = frame_answer(0x0102030405060708ull, 7, jpeg);
  ASSERT_EQ(fresh.size(), 12u);
  EXPECT_EQ(fresh[0], 0x08);
  EXPECT_EQ(fresh[7], 0x01);
  EXPECT_EQ(frame_answer_sequence(fresh), 0x0102030405060708ull);
  EXPECT_EQ(frame_answer(5, 5, jpeg).size(), 8u);
  EXPECT_EQ(frame_answer(0, 9, {}), std::vector<std::uint8_t>(8, 0));  // nothing posted yet
  EXPECT_EQ(frame_answer(2, 9, jpeg).size(), 12u);                       // a restarted source
}

}  // namespace
}  // namespace lumenark::frame_jpeg
