// The window path: XComposite's copy of the broadcast window, cropped to its client area, published
// every 33,333,000 ns against a deadline. Once a first picture exists every pass publishes (the new one, or
// the last one again), so the feed's sequence number keeps the pass rate even for a still window.
#include <algorithm>
#include <chrono>
#include <thread>

#include "capture/x11_window_capture.h"
#include "program/capture_paths.h"
#include "program/program_capture.h"
#include "program/window_picture.h"

namespace lumenark::program {
namespace {

using Clock = std::chrono::steady_clock;

// How long before its instant a pass starts: the longest of the last passes' reading and conversion
// (the X server answers late while other clients keep it busy), up to half a pass, so the picture is
// never older than that when it is published.
class LeadTime {
 public:
  void record(Clock::duration took) {
    recent_[next_++ % kPasses] = took;
  }
  Clock::duration now() const {
    Clock::duration longest{};
    for (const Clock::duration& d : recent_) longest = std::max(longest, d);
    return std::min(longest + std::chrono::milliseconds(1), kMost);
  }

 private:
  static constexpr std::size_t kPasses = 30;  // about a second
  static constexpr Clock::duration kMost = std::chrono::milliseconds(16);
  Clock::duration recent_[kPasses] = {};
  std::size_t next_ = 0;
};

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
  Clock::time_point deadline = start;  // when this pass publishes
  std::optional<WindowPicture> last;
  WindowPictureReader reader;
  LeadTime lead;

  while (true) {
    if (feed.stop_requested()) return {WindowPathEnd::kStopped, {}};
    if (!app.get_window(label)) return {WindowPathEnd::kWindowGone, {}};

    const Clock::time_point began = Clock::now();
    std::optional<WindowPicture> fresh;
    std::optional<std::string> frame_error;
    auto picture = reader.next(*capture);
    if (!picture.ok()) {
      // A frame comes only while the window exists: only a refused one needs asking about it.
      if (!capture->window_exists()) return {WindowPathEnd::kWindowGone, {}};
      frame_error = picture.message();
    } else {
      fresh = std::move(*picture);
    }
    lead.record(Clock::now() - began);

    if (fresh) {
      last = std::move(fresh);
    } else if (frame_error && !last) {
      return failed(*frame_error);
    } else if (!last && Clock::now() - start > std::chrono::seconds(2)) {
      return failed(std::string(kNoWindowPicture));
    }

    // The last picture again when there is no new one: the same shared bytes, no copy. Published on
    // the pass's own instant rather than whenever the server answered, so readers get an even pace.
    std::this_thread::sleep_until(deadline);
    if (last) publish_window_frame(feed, meter, last->pixels, last->width, last->height);

    deadline += kPassPeriod;
    const Clock::time_point now = Clock::now();
    if (deadline < now) deadline = now;
    // The next picture is asked for early enough to be ready by its instant, as far as recent passes tell.
    std::this_thread::sleep_until(deadline - lead.now());
  }
}

}  // namespace lumenark::program
