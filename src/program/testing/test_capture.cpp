/*
 * Feeds generated pictures to the program feed in place of a real capture. The constructor swaps
 * in a loop that records its start under the mutex, then publishes one numbered picture per pass
 * until the feed asks it to stop. Loop and object share one heap state, so the counters can be
 * read while a capture thread runs.
 */
#include "program/testing/test_capture.h"

#include <mutex>
#include <thread>

namespace lumenark::program::testing {

struct ScopedTestCapture::Shared {
  TestCaptureOptions options;
  mutable std::mutex mutex;
  std::uint32_t started = 0;  // guarded by mutex
  std::string last_label;     // guarded by mutex
};

std::vector<std::uint8_t> test_picture(std::uint32_t width, std::uint32_t height, std::uint64_t seq) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  // Wraps at 256: picture 37 gives 259, stored as 3, so neighbouring pictures always differ in
  // shade.
  const auto shade = static_cast<std::uint8_t>(seq * 7);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = shade;
    pixels[i + 1] = static_cast<std::uint8_t>(i / 4);
    pixels[i + 2] = 0x80;
    pixels[i + 3] = 0xff;
  }
  return pixels;
}

ScopedTestCapture::ScopedTestCapture(TestCaptureOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  // The loop captures this pointer instead of the object, so a thread that outlasts the
  // destructor's wait still has valid state.
  std::shared_ptr<Shared> shared = shared_;
  previous_ = set_capture_loop([shared](shell::App&, const std::string& label, std::shared_ptr<ProgramFeed> feed) {
    {
      std::lock_guard lock(shared->mutex);
      ++shared->started;
      shared->last_label = label;
    }
    const TestCaptureOptions& o = shared->options;
    FrameRateMeter meter;
    std::uint64_t n = 0;
    while (!feed->stop_requested()) {
      auto pixels = test_picture(o.width, o.height, ++n);
      if (o.method == kMethodScreen) {
        {
          std::lock_guard lock(feed->status_mutex);
          feed->status.method = o.method;
        }
        publish_program_frame(*feed, std::move(pixels), o.width, o.height, meter);
      } else {
        publish_window_frame(*feed, meter, std::move(pixels), o.width, o.height);
      }
      std::this_thread::sleep_for(o.period);
    }
    program_feed_ended(feed);
  });
}

ScopedTestCapture::~ScopedTestCapture() {
  // The stop comes first because the loop ends only on request; the previous loop goes back after
  // the wait.
  stop_program_feed();
  wait_for_capture_threads(std::chrono::seconds(10));
  set_capture_loop(std::move(previous_));
}

std::uint32_t ScopedTestCapture::captures_started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

std::string ScopedTestCapture::last_label() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_label;
}

}  // namespace lumenark::program::testing
