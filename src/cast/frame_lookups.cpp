/*
 * Hands out a fixed number of lookup places and queues the overflow in arrival order; a released
 * place goes straight to the first waiter, so a newcomer cannot overtake the queue.
 */
#include "cast/frame_lookups.h"

#include <algorithm>
#include <utility>

namespace lumenark::cast {

LookupPlace FrameLookups::take(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (running_ < max_running_) {
    ++running_;
    return LookupPlace::kTaken;
  }
  if (queue_.size() >= max_waiting_) return LookupPlace::kRefused;
  queue_.push_back(waiter);
  return LookupPlace::kQueued;
}

bool FrameLookups::withdraw(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  auto it = std::find(queue_.begin(), queue_.end(), waiter);
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

void FrameLookups::release() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      --running_;
      return;
    }
    // The place passes to the first in line; the count stays.
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  // Fired after the lock is gone, since the mutex is not recursive and code resumed by the waiter
  // may call back into this object.
  next->fire(std::nullopt);
}

std::size_t FrameLookups::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t FrameLookups::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace lumenark::cast
