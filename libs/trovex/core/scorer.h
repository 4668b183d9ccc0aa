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

// A pruning walk's test of a bound: whether a document whose score from one scorer were at most
// `bound` (the walk's other addends as it has them) would be left out of its best anyway.
class ScoreCut {
 public:
  virtual bool leaves_out(Score bound) const = 0;

 protected:
  ~ScoreCut() = default;
};

// What score_at_unless_cut() learned of a document: its score, none when the scorer does not hold
// it, or `cut` when a bound the cut leaves out came first (the score then unknown).
struct CutScore {
  std::optional<Score> score;
  bool cut = false;
};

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
  // score_at(target), except that a scorer whose test learns a tighter bound on the way may stop
  // once `cut` leaves that bound out. Afterwards doc() is as after score_at(target).
  virtual CutScore score_at_unless_cut(DocId target, const ScoreCut& /*cut*/) { return {score_at(target)}; }
  // The match test of score_at() without the score: when true, score() gives target's score.
  virtual bool holds(DocId target) { return doc() <= target && seek(target) == target; }
};

}  // namespace trovex
