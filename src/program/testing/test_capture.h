// A capture loop for tests without a display: while installed, every capture the feed starts publishes
// generated RGBA pictures (a fixed size, a changing fill) at a fixed period until it is stopped, as the
// real capture thread would, method included. Construct and destroy on one thread; the feed's own
// functions stay callable from any thread meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "program/program_feed.h"

namespace lumenark::program::testing {

struct TestCaptureOptions {
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::chrono::milliseconds period{33};
  std::string method = std::string(kMethodWindow);  // "window" or "screen"
};

class ScopedTestCapture {
 public:
  explicit ScopedTestCapture(TestCaptureOptions options = {});
  // Stops the feed, waits for the capture threads to end and puts the previous loop back.
  ~ScopedTestCapture();
  ScopedTestCapture(const ScopedTestCapture&) = delete;
  ScopedTestCapture& operator=(const ScopedTestCapture&) = delete;

  // Capture threads this loop has started so far, and the label the last one was started with.
  std::uint32_t captures_started() const;
  std::string last_label() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  CaptureLoop previous_;
};

// The bytes of the generated picture number `seq` at the given size (what the loop publishes).
std::vector<std::uint8_t> test_picture(std::uint32_t width, std::uint32_t height, std::uint64_t seq);

}  // namespace lumenark::program::testing
