// BooleanWeight: a boolean query bound to a searcher. Per segment it groups the clause scorers by
// kind and builds, by a fixed table, the combining scorer the clauses call for: a union, a quorum,
// an intersection, a must-with-should scorer, an exclusion, or nothing. Immutable once made; the
// accumulator factory is a plain function, so segments may be built on several threads at once.
//
// When the whole result is a union of term scorers that all read frequencies, the build keeps
// them unwrapped (a term scorer list), so that threshold pruning can hand them to block-max WAND
// and the other loops can union them as concrete term scorers.
//
// A search of the best documents with the count walks a query of Must clauses and at most two
// Should clauses itself (for_each_top_candidate): the Must documents in one loop, each scored only
// while its bounds can still enter the best.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "trovex/core/weight.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/score_accumulator.h"
#include "trovex/query/term_scorer.h"

namespace trovex {

using TermScorerList = std::vector<std::unique_ptr<TermQueryScorer>>;

// What the clause-combination build gives: two or more frequency-reading term scorers standing
// for their union, or one scorer.
struct CombinedScorer {
  std::variant<TermScorerList, std::unique_ptr<Scorer>> value;

  bool is_term_scorer_list() const { return value.index() == 0; }
};

// The term scorers whose postings are not exhausted, in order.
TermScorerList retain_unfinished_term_scorers(TermScorerList scorers);

// `Accumulator` is the weight's own kind: SumAccumulator for a BooleanQuery, NoScoreAccumulator
// for a weight that never scores.
template <typename Accumulator>
class BooleanWeight final : public Weight {
 public:
  BooleanWeight(std::vector<ClauseWeight> clause_weights, uint64_t minimum_number_should_match, bool scoring_enabled,
                AccumulatorFactory<Accumulator> accumulator_factory)
      : clause_weights_(std::move(clause_weights)), accumulator_factory_(accumulator_factory),
        minimum_number_should_match_(minimum_number_should_match), scoring_enabled_(scoring_enabled) {}

  // No clause, or one MustNot clause: an EmptyScorer. One other clause: that clause's own
  // scorer, whatever minimum_number_should_match says. Otherwise the full build, wrapped.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // The boolean scorer's score with the clauses' explanations (MustNot left out, failing ones
  // dropped); InvalidArgument "Document #({doc}) does not match" when the scorer lacks the doc.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override;
  // These three always run the full build with boost 1.0, even for fewer than two clauses.
  Status for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const override;
  Status for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  // A term scorer list runs block-max WAND; anything else the plain threshold loop.
  Status for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                  const ThresholdCallback& callback) const override;
  // With scoring, Must clauses, no MustNot and at most two Should clauses that only add to the
  // score: walks the Must intersection once (the count), and runs the Should scorers on a document
  // only while its Must score plus their bounds (from documents and frequencies, no positions)
  // can still enter the best top_n seen so far. Any other shape as the default does. The scores
  // are those for_each gives, bit for bit; the first error of the intersection or of a Should
  // scorer is answered once the walk is over.
  // With a floor, documents whose bound lies strictly below it are left out too, and the
  // segment's best scores are added to it at the end.
  Result<uint64_t> for_each_top_candidate(const SegmentReader& reader, const StoredBitset* alive, uint64_t top_n,
                                          const ScoredDocCallback& collect,
                                          ScoreFloor* floor = nullptr) const override;
  // A Must clause empty in the segment, or no Must clause and every Should clause empty.
  bool is_empty_in(const SegmentReader& reader) const override;

  // The clause-combination build with accumulators of kind A; the first failing clause scorer's
  // error otherwise.
  template <typename A>
  Result<CombinedScorer> build(const SegmentReader& reader, Score boost, AccumulatorFactory<A> factory) const;

  const std::vector<ClauseWeight>& clause_weights() const { return clause_weights_; }
  uint64_t minimum_number_should_match() const { return minimum_number_should_match_; }
  bool scoring_enabled() const { return scoring_enabled_; }

 private:
  std::vector<ClauseWeight> clause_weights_;
  AccumulatorFactory<Accumulator> accumulator_factory_;
  uint64_t minimum_number_should_match_;
  bool scoring_enabled_;
};

// Turns a build result into one scorer: a term scorer list becomes a BufferedUnion over the term
// scorers with accumulators of kind A.
template <typename A>
std::unique_ptr<Scorer> wrap_combined_scorer(CombinedScorer combined, AccumulatorFactory<A> factory);

extern template class BooleanWeight<SumAccumulator>;
extern template class BooleanWeight<NoScoreAccumulator>;

}  // namespace trovex
