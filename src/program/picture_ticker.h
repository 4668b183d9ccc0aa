// A reader's clock for the feed, on a thread of its own: every 33 ms it takes the newest picture
// (waiting for the capture's next publish when it has none newer, though never past its following
// tick) and queues it with the milliseconds since the ticker started. A reader that encodes works
// through the queue, so an encode that runs long (an encoder's first pictures, a busy machine)
// delays the pictures taken meanwhile instead of missing them, and each keeps the time it was taken.
// At most kMostQueued ticks wait; beyond that the oldest goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "program/program_feed.h"

namespace lumenark::program {

class PictureTicker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kTick = std::chrono::milliseconds(33);
  static constexpr std::size_t kMostQueued = 8;  // about a quarter of a second of pictures

  struct Tick {
    SharedProgramFrame frame;  // the newest picture then, maybe one taken before; no pixels: none
    std::uint64_t time_ms = 0;                // since start()
  };

  PictureTicker();   // the first tick is now
  ~PictureTicker();  // stops the thread and waits for it
  PictureTicker(const PictureTicker&) = delete;
  PictureTicker& operator=(const PictureTicker&) = delete;

  Clock::time_point start() const { return start_; }

  // The oldest waiting tick; waits for one until `deadline`, empty then.
  std::optional<Tick> next(Clock::time_point deadline);

  // Ticks thrown away because the reader fell kMostQueued behind.
  std::uint64_t dropped();

 private:
  void run();

  const Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a tick queued, or stopping
  std::deque<Tick> queue_;           // guarded by mutex_
  std::uint64_t dropped_ = 0;        // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_
  std::thread thread_;
};

}  // namespace lumenark::program
