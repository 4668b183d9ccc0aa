// TopK: the k best (doc, score) hits, ranked by score descending then doc ascending, as a
// threshold callback sees them: offer answers the new bar (the k-th score once k hits are held).
// Test-only.
#pragma once

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "trovex/core/doc_set.h"

namespace trovex::testing {

class TopK {
 public:
  explicit TopK(size_t k) : k_(k) {}

  Score offer(DocId doc, Score score) {
    hits_.emplace_back(doc, score);
    std::sort(hits_.begin(), hits_.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (hits_.size() > k_) hits_.pop_back();
    return hits_.size() == k_ ? hits_.back().second : -std::numeric_limits<Score>::infinity();
  }
  const std::vector<std::pair<DocId, Score>>& hits() const { return hits_; }

 private:
  size_t k_;
  std::vector<std::pair<DocId, Score>> hits_;
};

}  // namespace trovex::testing
