// The two crops that cut a captured picture down to the broadcast window's client area: the window
// path's (from the window manager's frame extents, even sizes) and the screen path's (from the shell's
// outer and inner rectangles, scaled by the width ratio). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "capture/x11_window_capture.h"
#include "shell/shell.h"

namespace lumenark::program {

struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CropRect&) const = default;
};

// The client area inside a `picture_width` x `picture_height` picture of the frame, with even width
// and height of at least 2; empty when the client area leaves less than 2 x 2 of the picture.
std::optional<CropRect> window_client_crop(const capture::ClientPlacement& placement, std::uint32_t picture_width,
                                           std::uint32_t picture_height);

// The screen path's crop: offsets and sizes of the shell's rectangles scaled by picture width / outer
// width. Empty (use the whole picture) when the outer size is 0, equals the inner size (no frame), or
// the scaled rectangle does not fit the picture.
std::optional<CropRect> screen_client_crop(const shell::PhysicalRect& outer, const shell::PhysicalRect& inner,
                                           std::uint32_t picture_width, std::uint32_t picture_height);

// Copies `crop` out of a tightly packed RGBA picture `width` pixels wide.
// REQUIRES: the crop lies inside the picture.
std::vector<std::uint8_t> crop_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, const CropRect& crop);

}  // namespace lumenark::program
