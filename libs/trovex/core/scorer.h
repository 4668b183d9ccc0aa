// Scorer: a DocIterator that also scores its current document. Same protocol and threading as
// DocIterator (doc_set.h).
#pragma once

#include <limits>
#include <optional>

#include "trovex/core/doc_set.h"

namespace trovex {

// A relative margin above a computed score that covers the rounding of a few f32 operations
// (each off by at most 2^-24 of its value), for bounds that must never fall below a score.
inline constexpr float kScoreBoundMargin = 1.0f + 1.0f / 65536.0f;

class Scorer : public DocIterator {
 public:
  // The 32-bit float score of doc(). REQUIRES: doc() != END_OF_DOCS.
  virtual Score score() = 0;

  // An upper bound of the score this scorer gives `target` (0 when it surely does not hold it;
  // +infinity when it knows none), for pruning that must not change a result. It may move the
  // scorer towards `target` without deciding the match: afterwards doc() is at most the first
  // document >= target the scorer matches, and only seek(t) with t >= target may follow.
  // REQUIRES: target is no lower than any target sought before.
  virtual Score score_bound_at(DocId target) { return std::numeric_limits<Score>::infinity(); }
  // The score it gives every document it holds, when it gives them all one.
  virtual std::optional<Score> uniform_score() const { return std::nullopt; }

  // The score of `target` when the scorer holds it, else none, for pruning walks that visit
  // documents one by one: a scorer whose match test is costly (a phrase) tests `target` alone
  // rather than looking on for its next match. Afterwards doc() is as after score_bound_at(target),
  // and the same calls may follow. REQUIRES: target is no lower than any target sought before.
  virtual std::optional<Score> score_at(DocId target) {
    if (!holds(target)) return std::nullopt;
    return score();
  }
  // The match test of score_at() without the score: when true, score() gives target's score.
  virtual bool holds(DocId target) { return doc() <= target && seek(target) == target; }
};

}  // namespace trovex
