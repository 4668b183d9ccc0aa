// The run's places for live-picture lookups on the blocking pool, and the requests queued for one.
// Any thread; one mutex of its own, not held while a waiter is fired.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "cast/waiter.h"

namespace lumenark::cast {

enum class LookupPlace { kNone = 0, kTaken, kQueued, kRefused };

class FrameLookups {
 public:
  FrameLookups(std::size_t max_running, std::size_t max_waiting)
      : max_running_(max_running), max_waiting_(max_waiting) {}
  FrameLookups(const FrameLookups&) = delete;
  FrameLookups& operator=(const FrameLookups&) = delete;

  // Takes a place, or queues `waiter` (fired once a place is handed to it), or refuses when the
  // queue is full.
  LookupPlace take(const std::shared_ptr<Waiter>& waiter);
  // Takes a queued waiter that gave up out of the queue; false when a place was handed to it first
  // (the caller then holds that place).
  bool withdraw(const std::shared_ptr<Waiter>& waiter);
  // Gives a place back, to the first queued request if any.
  void release();
  // How many places are taken, and how many requests wait for one.
  std::size_t running();
  std::size_t waiting();

 private:
  const std::size_t max_running_;
  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::size_t running_ = 0;                    // guarded by mutex_
  std::deque<std::shared_ptr<Waiter>> queue_;  // guarded by mutex_
};

}  // namespace lumenark::cast
