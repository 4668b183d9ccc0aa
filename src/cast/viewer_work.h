// Places for one kind of viewer work on the blocking pool (sermon searches, live-picture lookups): at
// most `running` at once; up to `waiting` more wait for a place without holding a thread (each is a Waiter, fired when
// a place is handed to it); any more are refused. So a crowd of viewers holds a few threads of the
// pool at most, and the console's own blocking commands never queue behind them. Thread-safe; the
// lock is held only to count and never while a waiter is fired.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "cast/give_back.h"
#include "cast/waiter.h"

namespace lumenark::cast {

class ViewerWork {
 public:
  ViewerWork(std::size_t running, std::size_t waiting) : max_running_(running), max_waiting_(waiting) {}
  ViewerWork(const ViewerWork&) = delete;
  ViewerWork& operator=(const ViewerWork&) = delete;

  enum class Take { kNone = 0, kTaken, kQueued, kRefused };
  // Takes a place, or queues `waiter` (fired once a place is handed to it), or refuses when the
  // queue is full.
  Take take(const std::shared_ptr<Waiter>& waiter);
  // Takes a queued waiter that gave up out of the queue; false when a place was handed to it first
  // (the caller then holds that place).
  bool withdraw(const std::shared_ptr<Waiter>& waiter);
  // A place taken (kTaken, or handed to a queued waiter and not withdrawn), given back to the first
  // waiter if any when destroyed; whoever holds it (the request, or its work on the pool) keeps
  // the ViewerWork alive too, so a place can outlive a run that stopped meanwhile.
  struct Taken {};
  using Place = GiveBack<std::shared_ptr<ViewerWork>, Taken>;

  std::size_t running() const;
  std::size_t waiting() const;

 private:
  template <typename, typename>
  friend class GiveBack;
  void give_back(const Taken&);

  const std::size_t max_running_;
  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::size_t running_ = 0;                      // guarded by mutex_
  std::deque<std::shared_ptr<Waiter>> waiting_;  // guarded by mutex_
};

}  // namespace lumenark::cast
