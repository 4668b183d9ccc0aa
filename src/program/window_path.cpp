// The window path: XComposite's copy of the broadcast window, cropped to its client area, every
// 33,333,000 ns against a deadline. Once a first picture exists every pass publishes (the new one, or
// the last one again), so the feed's sequence number keeps the pass rate even for a still window.
#include <chrono>
#include <thread>

#include "capture/x11_window_capture.h"
#include "program/capture_paths.h"
#include "program/client_crop.h"
#include "program/program_capture.h"
#include "screen/pixels.h"

namespace lumenark::program {
namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Picture buffers used again once nobody holds them: a fresh 8 MB buffer a pass would cost its page
// faults every time. A buffer is written only while this pool holds its one handle, so no reader
// ever sees a published picture change.
class BufferPool {
 public:
  std::shared_ptr<std::vector<std::uint8_t>> take() {
    for (auto& buffer : buffers_) {
      if (buffer.use_count() == 1) return buffer;
    }
    auto fresh = std::make_shared<std::vector<std::uint8_t>>();
    if (buffers_.size() < kKept) buffers_.push_back(fresh);
    return fresh;
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
};

// Frame to picture: the client crop, or the whole frame with even sizes, as RGBA with alpha 255.
// Empty when nothing of even size at least 2 is left (a frame narrower than 2 pixels).
std::optional<Picture> to_picture(capture::X11WindowCapture& capture, const capture::BgrxFrame& frame,
                                  BufferPool& pool) {
  std::optional<CropRect> crop;
  if (auto placement = capture.client_placement(); placement.ok()) {
    crop = window_client_crop(*placement, frame.width, frame.height);
  }
  if (!crop) crop = CropRect{0, 0, frame.width & ~1u, frame.height & ~1u};
  if (crop->width == 0 || crop->height == 0) return std::nullopt;
  std::shared_ptr<std::vector<std::uint8_t>> buffer = pool.take();
  screen::bgrx_to_rgba(frame.data, frame.stride, crop->x, crop->y, crop->width, crop->height, *buffer);
  Picture picture;
  picture.width = crop->width;
  picture.height = crop->height;
  picture.pixels = std::move(buffer);
  return picture;
}

}  // namespace

WindowPathOutcome run_window_path(shell::App& app, const std::string& label, ProgramFeed& feed) {
  auto failed = [](std::string text) { return WindowPathOutcome{WindowPathEnd::kFailed, std::move(text)}; };

  shell::WindowPtr window = app.get_window(label);
  if (!window) return failed(std::string(kBroadcastNotOpen));
  auto native_id = window->native_id();
  if (!native_id.ok()) return failed(native_id.message());
  if (auto forced = forced_window_path_failure()) return failed(*forced);
  auto started = capture::X11WindowCapture::start(*native_id);
  if (!started.ok()) return failed(started.message());
  std::unique_ptr<capture::X11WindowCapture> capture = std::move(*started);

  FrameRateMeter meter;
  const Clock::time_point start = Clock::now();
  Clock::time_point deadline = start;
  std::optional<Picture> last;
  BufferPool pool;

  while (true) {
    if (feed.stop_requested()) return {WindowPathEnd::kStopped, {}};
    if (!app.get_window(label) || !capture->window_exists()) return {WindowPathEnd::kWindowGone, {}};

    std::optional<Picture> fresh;
    std::optional<std::string> frame_error;
    auto frame = capture->next_frame();
    if (!frame.ok()) {
      frame_error = frame.message();
    } else if (*frame) {
      fresh = to_picture(*capture, **frame, pool);
    }

    if (fresh) {
      last = std::move(fresh);
    } else if (frame_error && !last) {
      return failed(*frame_error);
    } else if (!last && Clock::now() - start > std::chrono::seconds(2)) {
      return failed(std::string(kNoWindowPicture));
    }

    // The last picture again when there is no new one: the same shared bytes, no copy.
    if (last) publish_window_frame(feed, meter, last->pixels, last->width, last->height);

    deadline += kPassPeriod;
    const Clock::time_point now = Clock::now();
    if (deadline < now) deadline = now;
    std::this_thread::sleep_until(deadline);
  }
}

}  // namespace lumenark::program
