// Pictures of the X screen: a region of the desktop, or the part of the desktop a window covers (frame
// included), as tightly packed RGBA with alpha 255. What is taken is what the screen shows, so covered
// parts show what covers them. Caller's connection and thread.
#pragma once

#include <cstdint>
#include <vector>

#include "screen/x11_connection.h"
#include "screen/x11_windows.h"

namespace lumenark::screen {

struct Image {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The region clipped to the desktop; an error text when nothing of it is on the desktop or the server
// refuses the picture.
[[nodiscard]] Result<Image> capture_region(X11Connection& connection, Rect region);

// The window's frame as it is now on the desktop; an error text when it is gone, minimized or off the
// desktop.
[[nodiscard]] Result<Image> capture_window(X11Connection& connection, const WindowInfo& window);

// Reads `rect` of `drawable` (32 bits a pixel) and converts it to RGBA. Shared with the window capture.
[[nodiscard]] Result<Image> read_drawable(X11Connection& connection, xcb_drawable_t drawable, std::uint8_t depth,
                                          Rect rect);

}  // namespace lumenark::screen
