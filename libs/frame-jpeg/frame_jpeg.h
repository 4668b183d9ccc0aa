// JPEG frames of live sources: a picture wider than a maximum width is shrunk by a box (area-average)
// reduction, keeping its aspect, then encoded as a baseline JPEG (4:2:0) by libjpeg-turbo. Plain
// functions without shared state; any thread. The answers are owned by the caller.
//
// libjpeg-turbo refuses sides above 65,500 pixels (not the format's 65,535); such a picture fails with
// the library's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace lumenark::frame_jpeg {

inline constexpr std::string_view kOddSize = "The picture has an odd size";

// Initial capacities of the answers: a typical frame fits without the buffer growing.
inline constexpr std::size_t kBgraCapacityBytes = 262'144;
inline constexpr std::size_t kRgbaCapacityBytes = 524'288;

// A picture of width x height RGBA pixels, rows packed without gaps.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size a width x height picture is reduced to for `max_width`; the size itself when it fits.
// REQUIRES: width > 0, height > 0.
PictureSize reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

// BGRX/BGRA rows `stride_bytes` apart (the fourth byte ignored) to JPEG. kOddSize for an empty picture,
// a stride below 4 x width or a buffer too short for the last row; the encoder's text when it fails.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_bgra_frame(std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::size_t stride_bytes, std::uint32_t max_width,
                                                                  std::uint8_t quality);

// An RGBA picture (alpha dropped, never blended) to JPEG. kOddSize when the bytes do not match the size.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_rgba_image(RgbaImage image, std::uint32_t max_width,
                                                                  std::uint8_t quality);

}  // namespace lumenark::frame_jpeg
