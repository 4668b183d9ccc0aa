// The default window icon: the image embedded at build time (src/config/icon/app-icon.png), scaled to
// the system's large-icon size. Made once while the application context is built; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace lumenark::config {

// Width, height, then 4 bytes a pixel (R, G, B, A), rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes `encoded` (PNG) and scales it to the wanted size; a metric below 1 is taken as 32.
// Answers the image, or the decoder's error text.
Result<RgbaImage> make_window_icon(std::span<const std::uint8_t> encoded, int metric_width, int metric_height);

// The system's large-icon width and height.
void system_large_icon_size(int& width, int& height);

// The default window icon from the embedded image at the system's large-icon size; nothing, after
// the warning "failed to load the default window icon from the application icon resource: " + error
// on standard error, when it cannot be made.
std::optional<RgbaImage> load_default_window_icon();

}  // namespace lumenark::config
