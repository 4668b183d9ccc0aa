// Deferred window work after the settle delay: a window that leaves full screen is only moved,
// resized or re-decorated once the window manager has finished un-full-screening it. The real
// implementation starts one detached thread per deferral; tests substitute one that records the
// delay and runs the work when the test says so.
#pragma once

#include <chrono>
#include <functional>

namespace lumenark::outputs {

// How long a window that leaves full screen is left alone before it is placed again.
inline constexpr std::chrono::nanoseconds kSettleDelay = std::chrono::milliseconds(900);

class FollowUps {
 public:
  virtual ~FollowUps() = default;
  // Runs `work` on a thread of its own once `delay` has passed; returns at once. Nothing waits for
  // or stops that thread. When no thread can be started the work is dropped.
  virtual void after(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
};

// Detached std::thread per call, sleeping for the delay. Process-wide, callable from any thread.
FollowUps& thread_follow_ups();

}  // namespace lumenark::outputs
