// What the screen and window sources need of the capture library: the displays and the windows as
// lists of entries whose reads may each fail (a failed read is an empty optional), and pictures of
// either. One instance per thread: the X11 one holds that thread's own connection to the server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame-jpeg/frame_jpeg.h"
#include "screen/x11_connection.h"
#include "screen/x11_windows.h"

namespace lumenark::screen {

struct DisplayEntry {
  std::uint32_t id = 0;
  std::optional<std::int32_t> x, y;
  std::optional<std::uint32_t> width, height;
  std::optional<std::string> name, device_name;
  Rect rect;  // what a picture of the display takes
};

struct WindowEntry {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> pid;
  std::optional<bool> minimized;
  std::optional<std::uint32_t> width, height;
  std::optional<std::string> title, app_name;
  WindowInfo info;  // what a picture of the window takes
};

class ScreenLibrary {
 public:
  virtual ~ScreenLibrary() = default;
  [[nodiscard]] virtual Result<std::vector<DisplayEntry>> list_displays() = 0;
  [[nodiscard]] virtual Result<frame_jpeg::RgbaImage> capture_display(const DisplayEntry& display) = 0;
  [[nodiscard]] virtual Result<std::vector<WindowEntry>> list_windows() = 0;
  [[nodiscard]] virtual Result<frame_jpeg::RgbaImage> capture_window(const WindowEntry& window) = 0;
};

// The library over X11: RandR monitors (id = the monitor's name atom, name = its text) and the window
// manager's client list (application name from WM_CLASS, size of the client area).
std::unique_ptr<ScreenLibrary> make_x11_screen_library();

}  // namespace lumenark::screen
