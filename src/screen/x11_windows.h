// The desktop's top-level windows as the window manager lists them (_NET_CLIENT_LIST, in its order),
// each with its process id, title, geometry and state. Only windows shown on the current desktop (or on
// every desktop) are listed, as a screen picture can only show those. Caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/x11_connection.h"

namespace lumenark::screen {

struct WindowInfo {
  std::uint32_t id = 0;     // the client window
  std::uint32_t frame = 0;  // its top-level ancestor: the window manager's frame, or the window itself
  std::optional<std::uint32_t> pid;    // _NET_WM_PID, when set
  std::optional<std::string> title;    // _NET_WM_NAME (UTF-8) or WM_NAME, when set
  std::optional<std::string> app_class;  // the class half of WM_CLASS (the application's name), when set
  Rect outer;                          // the frame, desktop pixels
  Rect client;                         // the client area, desktop pixels
  bool minimized = false;              // iconified (hidden) by the window manager
};

// An error text when the window manager's list cannot be read.
[[nodiscard]] Result<std::vector<WindowInfo>> list_windows(X11Connection& connection);

// The window's current state (geometry may have changed since it was listed); an error text when it
// is gone.
[[nodiscard]] Result<WindowInfo> describe_window(X11Connection& connection, std::uint32_t id);

// _NET_FRAME_EXTENTS of a client window: left, right, top, bottom; empty when the manager sets none.
struct FrameExtents {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
};
std::optional<FrameExtents> frame_extents(X11Connection& connection, std::uint32_t id);

}  // namespace lumenark::screen
