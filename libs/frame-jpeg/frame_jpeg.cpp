/*
 * Turns BGRA frames and RGBA images into JPEG, narrowed to a maximum width when needed. Both entry
 * points check the dimensions against the buffer first, since the loops and the encoder after them
 * read without bounds checks. They then take the target size from reduced_size, average the pixels
 * down if the width shrinks, and hand the rows to encode_rgb. Nothing is shared between calls:
 * buffers and compressor belong to one call, and failures come back in the Result.
 */
#include "frame-jpeg/frame_jpeg.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace lumenark::frame_jpeg {
namespace {

// Box reduction of `channels`-byte pixels (the first three are red, green, blue) to packed RGB: each
// target pixel is the mean of the source pixels of its cell, cells bounded by integer division.
std::vector<std::uint8_t> box_reduce_to_rgb(const std::uint8_t* source, std::size_t stride, std::size_t channels,
                                            std::uint32_t width, std::uint32_t height, PictureSize to) {
  // One entry more than there are target columns, so cell tx runs from col_start[tx] up to
  // col_start[tx + 1] and the last ends at `width`. 10 columns to 4 give 0, 2, 5, 7, 10: cells of
  // 2, 3, 2 and 3. The target must not exceed the source either way, or a cell would be empty and
  // its count zero.
  std::vector<std::size_t> col_start(to.width + 1);
  for (std::uint64_t tx = 0; tx <= to.width; ++tx) col_start[tx] = static_cast<std::size_t>(tx * width / to.width);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(to.width) * to.height * 3);
  // Each source column is summed down the rows of the cell first, then the columns are joined
  // across, so the source is read once, in memory order.
  std::vector<std::uint64_t> column_sums(static_cast<std::size_t>(width) * 3);
  std::uint8_t* dest = out.data();
  for (std::uint64_t ty = 0; ty < to.height; ++ty) {
    const auto y0 = static_cast<std::size_t>(ty * height / to.height);
    const auto y1 = static_cast<std::size_t>((ty + 1) * height / to.height);
    // The sums belong to one target row and must start again from zero for the next.
    std::fill(column_sums.begin(), column_sums.end(), 0);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = source + y * stride;
      std::uint64_t* sum = column_sums.data();
      for (std::uint32_t x = 0; x < width; ++x, row += channels, sum += 3) {
        sum[0] += row[0];
        sum[1] += row[1];
        sum[2] += row[2];
      }
    }
    const std::uint64_t rows = y1 - y0;
    for (std::uint32_t tx = 0; tx < to.width; ++tx) {
      std::uint64_t r = 0, g = 0, b = 0;
      for (std::size_t x = col_start[tx]; x < col_start[tx + 1]; ++x) {
        r += column_sums[3 * x];
        g += column_sums[3 * x + 1];
        b += column_sums[3 * x + 2];
      }
      // Adding half the count before dividing rounds to nearest: four samples summing to 10 give
      // (10 + 2) / 4 = 3, where plain division gives 2.
      const std::uint64_t count = rows * (col_start[tx + 1] - col_start[tx]);
      *dest++ = static_cast<std::uint8_t>((r + count / 2) / count);
      *dest++ = static_cast<std::uint8_t>((g + count / 2) / count);
      *dest++ = static_cast<std::uint8_t>((b + count / 2) / count);
    }
  }
  return out;
}

struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// RGB (or RGBX, the fourth byte skipped) rows to a baseline JPEG; every setting but quality stays at
// the library's default (4:2:0).
Result<std::vector<std::uint8_t>> encode_rgb(const std::uint8_t* rgb, PictureSize size, std::uint8_t quality,
                                             std::size_t capacity, int pixel_format = TJPF_RGB) {
  std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
  if (!handle) return fail(tjGetErrorStr2(nullptr));
  // The library takes its dimensions as int, so larger values would change in the casts below.
  if (size.width > static_cast<std::uint32_t>(INT32_MAX) || size.height > static_cast<std::uint32_t>(INT32_MAX)) {
    return fail("Image too large");
  }
  // A null buffer with size 0 makes the library allocate the output itself.
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // The pitch of 0 means rows without padding, which both callers must supply.
  const int rc = tjCompress2(handle.get(), rgb, static_cast<int>(size.width), 0, static_cast<int>(size.height), pixel_format,
                             &jpeg, &jpeg_size, TJSAMP_420, quality, 0);
  // Owned before the result is checked, so the failure return frees the library's buffer too.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (rc != 0) return fail(tjGetErrorStr2(handle.get()));
  std::vector<std::uint8_t> out;
  // `capacity` is a floor for the reservation, not a limit on the JPEG.
  out.reserve(std::max<std::size_t>(capacity, jpeg_size));
  out.assign(jpeg, jpeg + jpeg_size);
  return out;
}

}  // namespace

PictureSize reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
  if (max_width >= width) return {width, height};
  // 1920 x 1080 with a maximum of 640 gives a ratio of 1/3, hence 640 x 360.
  const double ratio = std::min(static_cast<double>(max_width) / width, 4294967295.0 / height);
  const double w = std::max(1.0, std::round(width * ratio));
  // A very flat picture keeps one row: 1000 x 3 at a maximum of 100 would otherwise round 0.3 down
  // to 0.
  const double h = std::max(1.0, std::round(height * ratio));
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<std::vector<std::uint8_t>> encode_bgra_frame(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                    std::uint32_t height, std::size_t stride_bytes,
                                                    std::uint32_t max_width, std::uint8_t quality) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  if (width == 0 || height == 0 || stride_bytes < row_bytes) return fail(std::string(kOddSize));
  // (height - 1) x stride + row: checked against overflow before it is trusted.
  if (stride_bytes != 0 && static_cast<std::size_t>(height - 1) > (SIZE_MAX - row_bytes) / stride_bytes) {
    return fail(std::string(kOddSize));
  }
  // The last row needs no padding: 2 x 2 pixels with a stride of 12 need 12 + 8 = 20 bytes, not
  // 24.
  if (pixels.size() < static_cast<std::size_t>(height - 1) * stride_bytes + row_bytes) return fail(std::string(kOddSize));

  // Repacking swaps blue and red and drops both alpha and row padding, so the later steps see
  // plain RGB rows.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* dest = rgb.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * stride_bytes;
    for (std::uint32_t x = 0; x < width; ++x, row += 4) {
      *dest++ = row[2];
      *dest++ = row[1];
      *dest++ = row[0];
    }
  }
  const PictureSize to = reduced_size(width, height, max_width);
  if (to.width == width) return encode_rgb(rgb.data(), to, quality, kBgraCapacityBytes);
  // The stride here is that of the repacked rows, no longer the caller's.
  const std::vector<std::uint8_t> reduced =
      box_reduce_to_rgb(rgb.data(), static_cast<std::size_t>(width) * 3, 3, width, height, to);
  return encode_rgb(reduced.data(), to, quality, kBgraCapacityBytes);
}

Result<std::vector<std::uint8_t>> encode_rgba_image(RgbaImage image, std::uint32_t max_width, std::uint8_t quality) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
  // There is no stride, so the size must match exactly, whereas the BGRA path accepts a longer
  // buffer.
  if (pixels == 0 || image.rgba.size() != pixels * 4) return fail(std::string(kOddSize));
  const PictureSize to = reduced_size(image.width, image.height, max_width);
  // A picture that fits goes to the encoder as it is, the alpha byte skipped there.
  if (to.width == image.width) return encode_rgb(image.rgba.data(), to, quality, kRgbaCapacityBytes, TJPF_RGBX);
  // Reducing first and dropping alpha in the same pass gives the bytes of reduce-then-convert, as
  // alpha never takes part in the colour averages.
  const std::vector<std::uint8_t> rgb =
      box_reduce_to_rgb(image.rgba.data(), static_cast<std::size_t>(image.width) * 4, 4, image.width, image.height, to);
  // The reduction has already left three bytes a pixel, so the default RGB format applies.
  return encode_rgb(rgb.data(), to, quality, kRgbaCapacityBytes);
}

}  // namespace lumenark::frame_jpeg
