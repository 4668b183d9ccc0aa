// The window path's picture of one pass: the window's frame cut to its client area (or the whole
// frame at even sizes) as RGBA with alpha 255, converted band by band while the X server is still
// writing the next band, into buffers used again once nobody holds them. Capture thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "capture/x11_window_capture.h"

namespace lumenark::program {

struct WindowPicture {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA, width * height * 4 bytes; never written again
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class WindowPictureReader {
 public:
  // The next picture of `capture`. Empty when there is no frame this pass, or when nothing of even
  // size at least 2 is left of it (a frame narrower than 2 pixels); the frame's error text when the
  // server refused it.
  [[nodiscard]] Result<std::optional<WindowPicture>> next(capture::X11WindowCapture& capture);

 private:
  // A fresh 8 MB buffer a pass would cost its page faults every time. A buffer is written only while
  // this pool holds its one handle, so no reader ever sees a published picture change.
  std::shared_ptr<std::vector<std::uint8_t>> take_buffer();

  static constexpr std::size_t kKept = 4;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
};

}  // namespace lumenark::program
