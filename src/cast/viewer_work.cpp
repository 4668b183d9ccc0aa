/*
 * Counts places in use up to a cap and queues waiters behind them, oldest first; a returned place
 * goes straight to the front waiter, so the count drops only when nobody waits.
 */
#include "cast/viewer_work.h"

#include <algorithm>

namespace lumenark::cast {

ViewerWork::Take ViewerWork::take(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (running_ < max_running_) {
    ++running_;
    return Take::kTaken;
  }
  // With max_waiting_ at 0 nothing queues.
  if (waiting_.size() >= max_waiting_) return Take::kRefused;
  waiting_.push_back(waiter);
  return Take::kQueued;
}

bool ViewerWork::withdraw(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  // A queued waiter missing here was already popped by give_back under this mutex.
  auto it = std::find(waiting_.begin(), waiting_.end(), waiter);
  if (it == waiting_.end()) return false;
  waiting_.erase(it);
  return true;
}

void ViewerWork::give_back(const Taken&) {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --running_;
      return;
    }
    // The place passes to the first in line; the count stays.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // Unlocked, so a waiter calling back in cannot deadlock.
  next->fire(std::nullopt);
}

std::size_t ViewerWork::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t ViewerWork::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace lumenark::cast
