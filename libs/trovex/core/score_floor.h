// ScoreFloor: what the segments of one search already know about its best top_n scores, so that a
// segment searched later leaves out unscored the documents that could not enter them anyway. Each
// segment adds the scores of its best documents when it is done; floor() is the top_n-th best of
// all scores added (-infinity until there are top_n). A document whose score bound lies strictly
// below it ranks after top_n real documents of other segments, whatever the order of ties. Any
// number of segment searches may share one at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <span>
#include <vector>

#include "trovex/core/doc_set.h"

namespace trovex {

class ScoreFloor {
 public:
  explicit ScoreFloor(uint64_t top_n) : top_n_(top_n) {}

  Score floor() const { return floor_.load(std::memory_order_relaxed); }

  // NaN scores are left out.
  void add(std::span<const Score> scores) {
    if (top_n_ == 0) return;
    std::lock_guard guard(lock_);
    for (Score s : scores) {
      if (s != s) continue;
      if (best_.size() < top_n_) {
        best_.push(s);
      } else if (s > best_.top()) {
        best_.pop();
        best_.push(s);
      }
    }
    if (best_.size() >= top_n_) floor_.store(best_.top(), std::memory_order_relaxed);
  }

 private:
  uint64_t top_n_;
  std::atomic<Score> floor_{-std::numeric_limits<Score>::infinity()};
  std::mutex lock_;
  std::priority_queue<Score, std::vector<Score>, std::greater<Score>> best_;  // guarded by lock_
};

}  // namespace trovex
