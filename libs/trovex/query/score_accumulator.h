// Score accumulators: small values that add up the scores of the sub-scorers standing on one
// document. A combining scorer is instantiated per accumulator kind, so the no-score kind costs
// nothing at run time: it asks no scorer for a score and always reports 1.0. Plain values; a
// factory is a plain function and so may be called from any thread.
#pragma once

#include "trovex/core/doc_set.h"

namespace trovex {

// Adds each scorer's score to a sum that starts at 0.0, in the order the scorers are given.
struct SumAccumulator {
  static constexpr bool kScores = true;

  template <typename ScorerType>
  void update(ScorerType& scorer) {
    sum = scorer.score() + sum;
  }
  void clear() { sum = 0.0f; }
  Score score() const { return sum; }

  Score sum = 0.0f;
};

// Scoring disabled: nothing is asked, every document scores 1.0.
struct NoScoreAccumulator {
  static constexpr bool kScores = false;

  template <typename ScorerType>
  void update(ScorerType&) {}
  void clear() {}
  Score score() const { return 1.0f; }
};

// Makes a fresh accumulator of one kind.
template <typename Accumulator>
using AccumulatorFactory = Accumulator (*)();

inline SumAccumulator make_sum_accumulator() { return SumAccumulator{}; }
inline NoScoreAccumulator make_no_score_accumulator() { return NoScoreAccumulator{}; }

}  // namespace trovex
