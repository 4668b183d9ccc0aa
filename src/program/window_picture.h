// The window path's picture of one pass: the window's frame cut to its client area (or the whole
// frame at even sizes) as RGBA with alpha 255, converted band by band while the X server is still
// writing the next band, into buffers used again once nobody holds them. Capture thread only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "capture/x11_window_capture.h"

namespace lumenark::program {

struct WindowPicture {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA, width * height * 4 bytes; never written again
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A few threads that convert bands of a picture while the capture thread waits for the next band.
// Jobs run in any order; wait() returns once every job submitted so far has run.
class BandWorkers {
 public:
  explicit BandWorkers(unsigned threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  void submit(std::function<void()> job);  // runs it at once when there are no threads
  void wait();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  unsigned busy_ = 0;                       // guarded by mutex_: jobs taken and not yet finished
  bool quit_ = false;                       // guarded by mutex_
  std::vector<std::thread> threads_;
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
  // A 1080p picture is more than one core can move in the time the server takes to write it.
  BandWorkers workers_{2};
};

}  // namespace lumenark::program
