#include "trovex/query/boolean_weight.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>

#include "trovex-common/fatal.h"
#include "trovex-common/stored_bitset.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/query/block_wand.h"
#include "trovex/query/buffered_union.h"
#include "trovex/query/exclusion.h"
#include "trovex/query/intersection.h"
#include "trovex/query/must_with_should.h"
#include "trovex/query/quorum_union.h"

namespace trovex {
namespace {

using ScorerList = std::vector<std::unique_ptr<Scorer>>;

CombinedScorer boxed(std::unique_ptr<Scorer> scorer) { return CombinedScorer{std::move(scorer)}; }
CombinedScorer boxed_empty() { return boxed(std::make_unique<EmptyScorer>()); }

// The clause scorers grouped by kind, each group in clause order; a kind without clauses is
// absent (nullopt), which the build tells apart from present.
struct ClauseScorers {
  std::optional<ScorerList> must;
  std::optional<ScorerList> should;
  std::optional<ScorerList> must_not;
};

Result<ClauseScorers> clause_scorers(const std::vector<ClauseWeight>& clause_weights, const SegmentReader& reader,
                                     Score boost) {
  ClauseScorers groups;
  for (const auto& [kind, weight] : clause_weights) {
    TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, weight->scorer(reader, boost));
    std::optional<ScorerList>& group =
        kind == ClauseKind::Must ? groups.must : kind == ClauseKind::Should ? groups.should : groups.must_not;
    if (!group) group.emplace();
    group->push_back(std::move(scorer));
  }
  return groups;
}

// A union keeps term scorers as their own type, and unwrapped when all read frequencies.
template <typename A>
CombinedScorer union_of(ScorerList scorers, AccumulatorFactory<A> factory) {
  if (scorers.empty()) fatal("assertion failed: !scorers.is_empty()");
  if (scorers.size() == 1) return boxed(std::move(scorers[0]));
  const bool all_terms = std::all_of(scorers.begin(), scorers.end(), [](const std::unique_ptr<Scorer>& s) {
    return dynamic_cast<const TermQueryScorer*>(s.get()) != nullptr;
  });
  if (!all_terms) return boxed(buffered_union_new(std::move(scorers), factory));
  TermScorerList terms;
  terms.reserve(scorers.size());
  for (auto& scorer : scorers) terms.emplace_back(static_cast<TermQueryScorer*>(scorer.release()));
  const bool all_read_freqs =
      std::all_of(terms.begin(), terms.end(), [](const auto& t) { return t->reads_term_freqs(); });
  if (all_read_freqs) return CombinedScorer{std::move(terms)};
  return boxed(buffered_union_new(std::move(terms), factory));
}

enum class ShouldPart : uint8_t { None = 0, ScoreOnly = 1, Required = 2 };

// The top_n best scores collected so far, to tell when a document can no longer enter them.
class BestScores {
 public:
  explicit BestScores(uint64_t top_n) : top_n_(top_n) {}

  // Whether a document scoring at most `bound` ranks after top_n documents already seen: they
  // came before it and score at least as much. NaN bounds and NaN scores never decide.
  bool beaten(Score bound) const { return full() && bound <= scores_.top(); }
  void add(Score score) {
    if (std::isnan(score)) return;
    if (!full()) {
      scores_.push(score);
    } else if (score > scores_.top()) {
      scores_.pop();
      scores_.push(score);
    }
  }

 private:
  bool full() const { return top_n_ > 0 && scores_.size() >= top_n_; }

  uint64_t top_n_;
  std::priority_queue<Score, std::vector<Score>, std::greater<Score>> scores_;
};

}  // namespace

TermScorerList retain_unfinished_term_scorers(TermScorerList scorers) {
  std::erase_if(scorers, [](const std::unique_ptr<TermQueryScorer>& s) { return s->doc() == END_OF_DOCS; });
  return scorers;
}

template <typename A>
std::unique_ptr<Scorer> wrap_combined_scorer(CombinedScorer combined, AccumulatorFactory<A> factory) {
  if (combined.is_term_scorer_list()) {
    return buffered_union_new(std::get<TermScorerList>(std::move(combined.value)), factory);
  }
  return std::get<std::unique_ptr<Scorer>>(std::move(combined.value));
}

template std::unique_ptr<Scorer> wrap_combined_scorer(CombinedScorer, AccumulatorFactory<SumAccumulator>);
template std::unique_ptr<Scorer> wrap_combined_scorer(CombinedScorer, AccumulatorFactory<NoScoreAccumulator>);

template <typename Accumulator>
template <typename A>
Result<CombinedScorer> BooleanWeight<Accumulator>::build(const SegmentReader& reader, Score boost,
                                                         AccumulatorFactory<A> factory) const {
  TROVEX_ASSIGN_OR_RETURN(ClauseScorers groups, clause_scorers(clause_weights_, reader, boost));
  const uint64_t m = minimum_number_should_match_;

  // The Should part, by the first row that fits.
  ShouldPart should_part = ShouldPart::None;
  std::optional<CombinedScorer> should_union;
  if (!groups.should) {
    if (m > 0) return boxed_empty();
  } else {
    const uint64_t n = groups.should->size();
    if (m > n) return boxed_empty();
    if (m == 0) {
      should_part = ShouldPart::ScoreOnly;
      should_union = union_of(std::move(*groups.should), factory);
    } else if (m == 1) {
      should_part = ShouldPart::Required;
      should_union = union_of(std::move(*groups.should), factory);
    } else if (m == n) {
      // Every Should clause must match: they join the intersection as Must members.
      if (!groups.must) groups.must.emplace();
      for (auto& s : *groups.should) groups.must->push_back(std::move(s));
    } else {
      should_part = ShouldPart::Required;
      should_union = boxed(quorum_union_new(std::move(*groups.should), m, factory));
    }
  }

  // Excluded documents never cost a score, whatever A is.
  std::unique_ptr<Scorer> excluded;
  if (groups.must_not) {
    excluded = wrap_combined_scorer(union_of(std::move(*groups.must_not), make_no_score_accumulator),
                                    make_no_score_accumulator);
  }

  std::optional<CombinedScorer> positive;
  switch (should_part) {
    case ShouldPart::None:
      if (!groups.must) return boxed_empty();
      positive = boxed(intersection_of_scorers(std::move(*groups.must)));
      break;
    case ShouldPart::ScoreOnly:
      if (!groups.must) {
        positive = std::move(should_union);
      } else if (scoring_enabled_) {
        positive = boxed(std::make_unique<MustWithShouldScorer<Accumulator>>(
            intersection_of_scorers(std::move(*groups.must)), wrap_combined_scorer(std::move(*should_union), factory),
            accumulator_factory_));
      } else {
        positive = boxed(intersection_of_scorers(std::move(*groups.must)));
      }
      break;
    case ShouldPart::Required:
      if (!groups.must) {
        positive = std::move(should_union);
      } else {
        groups.must->push_back(wrap_combined_scorer(std::move(*should_union), factory));
        positive = boxed(intersection_of_scorers(std::move(*groups.must)));
      }
      break;
  }

  if (!excluded) return std::move(*positive);
  return boxed(std::make_unique<ExclusionScorer>(wrap_combined_scorer(std::move(*positive), factory),
                                                 std::move(excluded)));
}

template <typename Accumulator>
Result<std::unique_ptr<Scorer>> BooleanWeight<Accumulator>::scorer(const SegmentReader& reader, Score boost) const {
  if (clause_weights_.empty()) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
  if (clause_weights_.size() == 1) {
    const auto& [kind, weight] = clause_weights_.front();
    if (kind == ClauseKind::MustNot) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
    return weight->scorer(reader, boost);
  }
  if (scoring_enabled_) {
    TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, boost, accumulator_factory_));
    return wrap_combined_scorer(std::move(combined), accumulator_factory_);
  }
  TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, boost, make_no_score_accumulator));
  return wrap_combined_scorer(std::move(combined), make_no_score_accumulator);
}

template <typename Accumulator>
Result<ScoreExplanation> BooleanWeight<Accumulator>::explain(const SegmentReader& reader, DocId doc) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, this->scorer(reader, 1.0f));
  if (scorer->seek(doc) != doc) return document_does_not_match(doc);
  if (!scoring_enabled_) return ScoreExplanation::make("BooleanQuery with no scoring", 1.0f);
  ScoreExplanation explanation = ScoreExplanation::make("BooleanClause. sum of ...", scorer->score());
  for (const auto& [kind, weight] : clause_weights_) {
    if (kind == ClauseKind::MustNot) continue;
    auto clause = weight->explain(reader, doc);
    if (clause.ok()) explanation.add_detail(std::move(clause).value());
  }
  return explanation;
}

template <typename Accumulator>
Result<uint32_t> BooleanWeight<Accumulator>::count(const SegmentReader& reader) const {
  return weight_default_count(*this, reader);
}

template <typename Accumulator>
Status BooleanWeight<Accumulator>::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, 1.0f, accumulator_factory_));
  std::unique_ptr<Scorer> scorer = wrap_combined_scorer(std::move(combined), accumulator_factory_);
  for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) callback(d, scorer->score());
  return ok_status();
}

template <typename Accumulator>
Status BooleanWeight<Accumulator>::for_each_unscored(const SegmentReader& reader,
                                                     const DocBatchCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, 1.0f, make_no_score_accumulator));
  std::unique_ptr<Scorer> scorer = wrap_combined_scorer(std::move(combined), make_no_score_accumulator);
  drain_in_batches(*scorer, callback);
  return ok_status();
}

template <typename Accumulator>
Status BooleanWeight<Accumulator>::for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                                            const ThresholdCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, 1.0f, accumulator_factory_));
  if (combined.is_term_scorer_list()) {
    block_wand_union(retain_unfinished_term_scorers(std::get<TermScorerList>(std::move(combined.value))), threshold,
                     callback);
    return ok_status();
  }
  std::unique_ptr<Scorer> scorer = std::get<std::unique_ptr<Scorer>>(std::move(combined.value));
  for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) {
    const Score s = scorer->score();
    if (s > threshold) threshold = callback(d, s);
  }
  return ok_status();
}

namespace {

// An upper bound of what the Should part adds to `doc`. One scorer's bound bounds the sum it
// enters; the bounds of a union's members, each at least 0, are summed with a margin, as the union
// adds the same scores in an order of its own. +infinity when no bound is known.
Score should_bound_at(const std::vector<Scorer*>& bounding, DocId doc) {
  if (bounding.size() == 1) return bounding.front()->score_bound_at(doc);
  Score bound = 0.0f;
  for (Scorer* scorer : bounding) {
    const Score b = scorer->score_bound_at(doc);
    if (!(b >= 0.0f)) return std::numeric_limits<Score>::infinity();
    bound = bound + b;
  }
  return bound * kScoreBoundMargin;
}

}  // namespace

template <typename Accumulator>
Result<uint64_t> BooleanWeight<Accumulator>::for_each_top_candidate(const SegmentReader& reader,
                                                                    const StoredBitset* alive, uint64_t top_n,
                                                                    const ScoredDocCallback& collect) const {
  const bool has_must = std::any_of(clause_weights_.begin(), clause_weights_.end(),
                                    [](const ClauseWeight& c) { return c.first == ClauseKind::Must; });
  const bool has_must_not = std::any_of(clause_weights_.begin(), clause_weights_.end(),
                                        [](const ClauseWeight& c) { return c.first == ClauseKind::MustNot; });
  if (!std::is_same_v<Accumulator, SumAccumulator> || !scoring_enabled_ || clause_weights_.size() < 2 ||
      minimum_number_should_match_ > 0 || !has_must || has_must_not) {
    return Weight::for_each_top_candidate(reader, alive, top_n, collect);
  }
  // The same scorers, built the same way, as build() makes for for_each.
  TROVEX_ASSIGN_OR_RETURN(ClauseScorers groups, clause_scorers(clause_weights_, reader, 1.0f));
  std::unique_ptr<Scorer> required = intersection_of_scorers(std::move(*groups.must));
  // Up to two Should scorers are scored here directly: a union adds the scores of the members
  // holding a document from 0.0 in an order of its own, which for two addends is the same sum, and
  // seeking a union drains its members across a whole window. With more, the union scores and a
  // second set of the clauses' scorers bounds it, as the union's own members move only under it.
  std::vector<std::unique_ptr<Scorer>> direct;
  std::unique_ptr<Scorer> optional;
  std::vector<std::unique_ptr<Scorer>> probes;
  std::vector<Scorer*> bounding;
  if (groups.should && groups.should->size() <= 2) {
    direct = std::move(*groups.should);
    for (const auto& scorer : direct) bounding.push_back(scorer.get());
  } else if (groups.should) {
    for (const auto& [kind, weight] : clause_weights_) {
      if (kind != ClauseKind::Should) continue;
      TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> probe, weight->scorer(reader, 1.0f));
      probes.push_back(std::move(probe));
      bounding.push_back(probes.back().get());
    }
    optional = wrap_combined_scorer(union_of(std::move(*groups.should), accumulator_factory_), accumulator_factory_);
  }

  BestScores best(top_n);
  uint64_t count = 0;
  for (DocId d = required->doc(); d != END_OF_DOCS; d = required->advance()) {
    if (alive != nullptr && !alive->contains(d)) continue;
    ++count;
    Score score = required->score();
    if (!bounding.empty()) {
      // As MustWithShouldScorer adds: 0.0 + the required score, then the optional score.
      score = score + 0.0f;
      if (best.beaten(should_bound_at(bounding, d) + score)) continue;
      if (optional) {
        if (optional->doc() <= d && optional->seek(d) == d) score = optional->score() + score;
      } else {
        Score should = 0.0f;
        bool held = false;
        for (const auto& scorer : direct) {
          if (scorer->doc() <= d && scorer->seek(d) == d) {
            should = scorer->score() + should;
            held = true;
          }
        }
        if (held) score = should + score;
      }
    } else if (best.beaten(score)) {
      continue;
    }
    best.add(score);
    collect(d, score);
  }
  return count;
}

template class BooleanWeight<SumAccumulator>;
template class BooleanWeight<NoScoreAccumulator>;
template Result<CombinedScorer> BooleanWeight<SumAccumulator>::build(const SegmentReader&, Score,
                                                                     AccumulatorFactory<SumAccumulator>) const;
template Result<CombinedScorer> BooleanWeight<SumAccumulator>::build(const SegmentReader&, Score,
                                                                     AccumulatorFactory<NoScoreAccumulator>) const;
template Result<CombinedScorer> BooleanWeight<NoScoreAccumulator>::build(const SegmentReader&, Score,
                                                                         AccumulatorFactory<SumAccumulator>) const;
template Result<CombinedScorer> BooleanWeight<NoScoreAccumulator>::build(
    const SegmentReader&, Score, AccumulatorFactory<NoScoreAccumulator>) const;

}  // namespace trovex
