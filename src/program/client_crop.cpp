/*
 * Works out which rectangle of a captured picture is the window's client area, then copies it out
 * row by row. Both calculations clamp a negative offset to 0 and return empty when no usable
 * rectangle remains. They differ on overflow: the window crop is trimmed to the picture, while the
 * screen crop is rejected as a whole.
 */
#include "program/client_crop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumenark::program {
namespace {

// Rounded half away from zero, limited to the u32 range.
std::uint32_t scaled(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) return 0;  // also NaN
  // Converting a double beyond the target's range is undefined in C++, so large values stop at the
  // maximum.
  if (rounded >= 4294967295.0) return 0xffffffffu;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::optional<CropRect> window_client_crop(const capture::ClientPlacement& placement, std::uint32_t picture_width,
                                           std::uint32_t picture_height) {
  const std::int64_t dx = std::int64_t{placement.client_x} - placement.frame_left;
  const std::int64_t dy = std::int64_t{placement.client_y} - placement.frame_top;
  const std::uint64_t x = static_cast<std::uint64_t>(std::max<std::int64_t>(dx, 0));
  const std::uint64_t y = static_cast<std::uint64_t>(std::max<std::int64_t>(dy, 0));
  // Compared before subtracting, since an offset beyond the picture would wrap the unsigned result
  // to a huge room.
  const std::uint64_t room_w = picture_width > x ? picture_width - x : 0;
  const std::uint64_t room_h = picture_height > y ? picture_height - y : 0;
  const std::uint64_t w = std::min<std::uint64_t>(placement.client_width, room_w);
  const std::uint64_t h = std::min<std::uint64_t>(placement.client_height, room_h);
  // A side of 1 would become 0 once the lowest bit is cleared. A 1283 x 719 client area that fits
  // gives 1282 x 718.
  if (w <= 1 || h <= 1) return std::nullopt;
  return CropRect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w & ~1ull),
                  static_cast<std::uint32_t>(h & ~1ull)};
}

std::optional<CropRect> screen_client_crop(const shell::PhysicalRect& outer, const shell::PhysicalRect& inner,
                                           std::uint32_t picture_width, std::uint32_t picture_height) {
  if (outer.size.width == 0 || outer.size.height == 0) return std::nullopt;
  if (outer.size == inner.size) return std::nullopt;
  // The width ratio serves both axes. With an outer width of 1000 and a picture width of 1500, an
  // offset of 3 becomes 4.5 and rounds to 5, and an inner width of 990 becomes 1485.
  const double scale = static_cast<double>(picture_width) / static_cast<double>(outer.size.width);
  const std::int64_t dx = std::max<std::int64_t>(std::int64_t{inner.position.x} - outer.position.x, 0);
  const std::int64_t dy = std::max<std::int64_t>(std::int64_t{inner.position.y} - outer.position.y, 0);
  CropRect crop{scaled(static_cast<double>(dx) * scale), scaled(static_cast<double>(dy) * scale),
                scaled(static_cast<double>(inner.size.width) * scale),
                scaled(static_cast<double>(inner.size.height) * scale)};
  if (crop.width == 0 || crop.height == 0) return std::nullopt;
  // Summed in 64 bits, so a value limited by scaled() cannot wrap around and appear to fit.
  if (std::uint64_t{crop.x} + crop.width > picture_width) return std::nullopt;
  if (std::uint64_t{crop.y} + crop.height > picture_height) return std::nullopt;
  return crop;
}

std::vector<std::uint8_t> crop_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, const CropRect& crop) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(crop.width) * crop.height * 4);
  const std::size_t row_bytes = static_cast<std::size_t>(crop.width) * 4;
  for (std::uint32_t r = 0; r < crop.height; ++r) {
    // Byte offset of the row's first pixel: in a picture 100 wide, a crop at x 10, y 2 starts at
    // (2 * 100 + 10) * 4 = 840.
    const std::size_t from = ((static_cast<std::size_t>(crop.y) + r) * width + crop.x) * 4;
    std::memcpy(out.data() + r * row_bytes, rgba.data() + from, row_bytes);
  }
  return out;
}

}  // namespace lumenark::program
