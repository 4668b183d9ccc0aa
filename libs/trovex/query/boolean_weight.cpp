#include "trovex/query/boolean_weight.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <typeinfo>

#include "trovex-common/fatal.h"
#include "trovex-common/stored_bitset.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/query/block_wand.h"
#include "trovex/query/buffered_union.h"
#include "trovex/query/exclusion.h"
#include "trovex/query/intersection.h"
#include "trovex/query/must_conjunction.h"
#include "trovex/query/must_with_should.h"
#include "trovex/query/quorum_union.h"
#include "trovex/query/term_query.h"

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
  BestScores(uint64_t top_n, ScoreFloor* floor) : top_n_(top_n), floor_(floor) {
    // Room for the usual page of results at once, rather than growing into it.
    std::vector<Score> room;
    room.reserve(std::min<uint64_t>(top_n, kReservedScores));
    scores_ = decltype(scores_)(std::greater<Score>(), std::move(room));
  }
  BestScores(const BestScores&) = delete;
  BestScores& operator=(const BestScores&) = delete;
  // Hands the segment's best scores to the floor.
  ~BestScores() {
    if (floor_ == nullptr) return;
    std::vector<Score> scores;
    scores.reserve(scores_.size());
    while (!scores_.empty()) {
      scores.push_back(scores_.top());
      scores_.pop();
    }
    floor_->add(scores);
  }

  // Whether a document scoring at most `bound` ranks after top_n documents already seen: they
  // came before it and score at least as much; or after top_n documents of other segments, which
  // score strictly more. NaN bounds and NaN scores never decide.
  bool beaten(Score bound) const {
    return (own_full() && bound <= scores_.top()) || (floor_ != nullptr && bound < floor_->floor());
  }
  // Whether beaten() can answer yes.
  bool full() const { return own_full() || (floor_ != nullptr && floor_->floor() > kNoFloor); }
  void add(Score score) {
    if (std::isnan(score)) return;
    if (!own_full()) {
      scores_.push(score);
    } else if (score > scores_.top()) {
      scores_.pop();
      scores_.push(score);
    }
  }

 private:
  bool own_full() const { return top_n_ > 0 && scores_.size() >= top_n_; }

  static constexpr Score kNoFloor = -std::numeric_limits<Score>::infinity();
  static constexpr uint64_t kReservedScores = 1024;
  uint64_t top_n_;
  ScoreFloor* floor_;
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
  if (scorer->seek(doc) != doc) {
    TROVEX_RETURN_IF_ERROR(scorer->status());
    return document_does_not_match(doc);
  }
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
bool BooleanWeight<Accumulator>::is_empty_in(const SegmentReader& reader) const {
  bool has_must = false;
  bool all_should_empty = true;
  for (const auto& [kind, weight] : clause_weights_) {
    if (kind == ClauseKind::MustNot) continue;
    const bool empty = weight->is_empty_in(reader);
    if (kind == ClauseKind::Must) {
      if (empty) return true;
      has_must = true;
    } else if (!empty) {
      all_should_empty = false;
    }
  }
  return !has_must && all_should_empty;
}

template <typename Accumulator>
Status BooleanWeight<Accumulator>::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, 1.0f, accumulator_factory_));
  std::unique_ptr<Scorer> scorer = wrap_combined_scorer(std::move(combined), accumulator_factory_);
  for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) callback(d, scorer->score());
  return scorer->status();
}

template <typename Accumulator>
Status BooleanWeight<Accumulator>::for_each_unscored(const SegmentReader& reader,
                                                     const DocBatchCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, 1.0f, make_no_score_accumulator));
  std::unique_ptr<Scorer> scorer = wrap_combined_scorer(std::move(combined), make_no_score_accumulator);
  drain_in_batches(*scorer, callback);
  return scorer->status();
}

template <typename Accumulator>
Status BooleanWeight<Accumulator>::for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                                            const ThresholdCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(CombinedScorer combined, build(reader, 1.0f, accumulator_factory_));
  if (combined.is_term_scorer_list()) {
    TermScorerList terms = std::get<TermScorerList>(std::move(combined.value));
    for (const auto& term : terms) TROVEX_RETURN_IF_ERROR(term->status());
    return block_wand_union(retain_unfinished_term_scorers(std::move(terms)), threshold, callback);
  }
  std::unique_ptr<Scorer> scorer = std::get<std::unique_ptr<Scorer>>(std::move(combined.value));
  for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) {
    const Score s = scorer->score();
    if (s > threshold) threshold = callback(d, s);
  }
  return scorer->status();
}

namespace {

// What up to two Should scorers add to a document: where any holds it, their scores added from
// 0.0 in clause order; none when neither does. A union adds the scores of the members holding a
// document the same way in an order of its own, which for two addends gives the same sum.
struct ShouldSum {
  std::array<std::optional<Score>, 2> scores;
  size_t n = 0;

  Score plus(Score must) const {
    Score sum = 0.0f;
    bool held = false;
    for (size_t k = 0; k < n; ++k) {
      if (!scores[k]) continue;
      sum = *scores[k] + sum;
      held = true;
    }
    return held ? sum + must : must;
  }
};

// The term weight a Must clause comes down to: the clause itself, or the one clause of a group
// (whose scorer is that clause's own).
const TermQueryWeight* must_term_weight(const Weight& weight) {
  if (typeid(weight) == typeid(TermQueryWeight)) return static_cast<const TermQueryWeight*>(&weight);
  if (typeid(weight) != typeid(BooleanWeight<SumAccumulator>)) return nullptr;
  const auto& clauses = static_cast<const BooleanWeight<SumAccumulator>&>(weight).clause_weights();
  if (clauses.size() != 1 || clauses[0].first == ClauseKind::MustNot) return nullptr;
  const Weight& inner = *clauses[0].second;
  return typeid(inner) == typeid(TermQueryWeight) ? static_cast<const TermQueryWeight*>(&inner) : nullptr;
}

// Whether the Must walk keeps the scores for_each gives: summed scores, at least two clauses, a
// Must one, no MustNot, no minimum of Should matches, and at most two Should clauses (a union of
// more adds a document's scores in an order that follows how it was moved; only the full walk
// keeps it).
bool walks_must_documents(const std::vector<ClauseWeight>& clauses, uint64_t minimum_number_should_match,
                          bool sums_scores) {
  if (!sums_scores || clauses.size() < 2 || minimum_number_should_match > 0) return false;
  size_t must = 0;
  size_t should = 0;
  for (const auto& [kind, weight] : clauses) {
    if (kind == ClauseKind::MustNot) return false;
    must += kind == ClauseKind::Must ? 1 : 0;
    should += kind == ClauseKind::Should ? 1 : 0;
  }
  return must > 0 && should <= 2;
}

// Lends a probed scorer the postings of a Must term clause, from a term scorer made once per
// clause that the clause's Must member then takes over, so both read the same blocks once.
class MustTermLender {
 public:
  MustTermLender(const std::vector<ClauseWeight>& clauses, const SegmentReader& reader)
      : clauses_(clauses), reader_(reader), lent_(clauses.size()),
        lend_([this](const Term& wanted) { return lend(wanted); }) {}
  MustTermLender(const MustTermLender&) = delete;
  MustTermLender& operator=(const MustTermLender&) = delete;

  const PostingsLender& lender() const { return lend_; }
  // The term scorer lent for clause k; null when none was (or it was taken already).
  std::unique_ptr<TermQueryScorer> take(size_t k) { return std::move(lent_[k]); }

 private:
  SegmentPostings* lend(const Term& wanted) {
    for (size_t k = 0; k < clauses_.size(); ++k) {
      const auto& [kind, weight] = clauses_[k];
      const TermQueryWeight* term = kind == ClauseKind::Must ? must_term_weight(*weight) : nullptr;
      if (term == nullptr || term->term() != wanted) continue;
      if (lent_[k] == nullptr) {
        // An error is met again when the clause's own scorer is made.
        auto scorer = term->boxed_term_scorer(reader_, 1.0f, true);
        if (!scorer.ok()) return nullptr;
        lent_[k] = std::move(scorer).value();
      }
      return lent_[k]->postings().has_positions() ? &lent_[k]->postings() : nullptr;
    }
    return nullptr;
  }

  const std::vector<ClauseWeight>& clauses_;
  const SegmentReader& reader_;
  std::vector<std::unique_ptr<TermQueryScorer>> lent_;
  const PostingsLender lend_;
};

// The members of the Must walk: the Must clauses as build() makes them for for_each, except that
// dense filter terms come as bit sets with their constant score (the same bits), and other dense
// terms bring their bit set for the walk; the Should scorers as build() makes them, but only
// probed. A Should phrase over the Must words reads their positions from the Must term scorers,
// which the walk moves to each document it asks about, rather than decoding the same blocks a
// second time.
struct MustWalkMembers {
  std::vector<MustMember> must;
  ScorerList should;
};

Result<MustWalkMembers> must_walk_members(const std::vector<ClauseWeight>& clauses, const SegmentReader& reader) {
  MustTermLender lender(clauses, reader);
  // A Must clause that tests positions (the exact mode's phrase) is probed too, at the documents
  // the Must terms agree on, when there are such terms to walk.
  const bool has_must_term = std::any_of(clauses.begin(), clauses.end(), [](const ClauseWeight& c) {
    return c.first == ClauseKind::Must && must_term_weight(*c.second) != nullptr;
  });
  MustWalkMembers members;
  members.should.reserve(2);
  // The probes first: they borrow the postings the Must members below take over.
  std::vector<std::unique_ptr<Scorer>> must_probes(clauses.size());
  for (size_t k = 0; k < clauses.size(); ++k) {
    const auto& [kind, weight] = clauses[k];
    if (kind == ClauseKind::Should) {
      TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, weight->probe_scorer(reader, 1.0f, lender.lender()));
      members.should.push_back(std::move(scorer));
    } else if (kind == ClauseKind::Must && has_must_term && weight->tests_positions()) {
      TROVEX_ASSIGN_OR_RETURN(must_probes[k], weight->probe_scorer(reader, 1.0f, lender.lender()));
    }
  }
  members.must.reserve(clauses.size());
  for (size_t k = 0; k < clauses.size(); ++k) {
    const auto& [kind, weight] = clauses[k];
    if (kind != ClauseKind::Must) continue;
    MustMember member;
    if (must_probes[k] != nullptr) {
      member.scorer = std::move(must_probes[k]);
      member.probe = true;
    } else if (const TermQueryWeight* term = must_term_weight(*weight)) {
      member.docs = term->dense_docs(reader);
      if (std::unique_ptr<TermQueryScorer> lent = lender.take(k)) {
        // Lent: its own scores, the same bits as a dense constant's.
        member.scorer = std::move(lent);
      } else if (member.docs != nullptr && member.docs->uniform) {
        // A moved bit set leaves the member without one: the walk then seeks the scorer.
        member.scorer = term->dense_scorer(std::move(member.docs), 1.0f);
      }
    }
    if (member.scorer == nullptr) {
      TROVEX_ASSIGN_OR_RETURN(member.scorer, weight->scorer(reader, 1.0f));
    }
    members.must.push_back(std::move(member));
  }
  return members;
}

// Leaves a Should scorer's bound out when, added to what the other Should scorer gives or may give
// and then to the Must score, as the walk adds them, it cannot enter the best.
class ShouldCut final : public ScoreCut {
 public:
  ShouldCut(const BestScores& best, Score must, std::optional<Score> other) : best_(best), must_(must), other_(other) {}
  bool leaves_out(Score bound) const override { return best_.beaten((other_ ? *other_ + bound : bound) + must_); }

 private:
  const BestScores& best_;
  Score must_;
  std::optional<Score> other_;
};

// A Must document's score without Should clauses; none when the bound of its Must score (the
// members' block maxima, summed as the scores are) cannot enter the best.
std::optional<Score> must_score(MustConjunction& required, const BestScores& best, DocId d) {
  if (best.full() && best.beaten(required.score_bound(d))) return std::nullopt;
  return required.score();
}

// A Must document's score with its one or two Should scorers, as MustWithShouldScorer adds them;
// none when its bounds show it cannot enter the best. The Should scorers run directly, not through
// a union: seeking a union drains its members across a whole window. Once the best are full, a
// document goes on only while its Must score plus the Should scorers' bounds (documents and
// frequencies, no positions) can enter; the scorer of the larger bound runs first, and the other
// only if the first one's score plus the other's bound still can. Two addends give the same sum
// in either order, so each partial sum of scores and bounds bounds the score.
std::optional<Score> must_with_should_score(MustConjunction& required, ScorerList& should, const BestScores& best,
                                            DocId d) {
  const size_t n = should.size();
  ShouldSum sum;
  sum.n = n;
  Score must;
  if (!best.full()) {
    // As MustWithShouldScorer adds: 0.0 + the required score, then the optional score.
    must = required.score() + 0.0f;
    for (size_t k = 0; k < n; ++k) sum.scores[k] = should[k]->score_at(d);
  } else {
    std::array<Score, 2> bounds{should[0]->score_bound_at(d), n > 1 ? should[1]->score_bound_at(d) : 0.0f};
    const Score should_bound = n > 1 ? bounds[0] + bounds[1] : bounds[0];
    if (best.beaten(should_bound + (required.score_bound(d) + 0.0f))) return std::nullopt;
    must = required.score() + 0.0f;
    if (best.beaten(should_bound + must)) return std::nullopt;
    // A phrase may learn a smaller bound halfway through its test, which can end it there.
    const size_t first = n > 1 && bounds[1] > bounds[0] ? 1 : 0;
    const CutScore first_score = should[first]->score_at_unless_cut(
        d, ShouldCut(best, must, n > 1 ? std::optional<Score>(bounds[1 - first]) : std::nullopt));
    if (first_score.cut) return std::nullopt;
    sum.scores[first] = first_score.score;
    if (n > 1) {
      const size_t other = 1 - first;
      const Score partial = sum.scores[first] ? bounds[other] + *sum.scores[first] : bounds[other];
      if (best.beaten(partial + must)) return std::nullopt;
      const CutScore other_score = should[other]->score_at_unless_cut(d, ShouldCut(best, must, sum.scores[first]));
      if (other_score.cut) return std::nullopt;
      sum.scores[other] = other_score.score;
    }
  }
  return sum.plus(must);
}

// The walk: counts every alive Must document, unscored, and collects it with the score `score_of`
// gives unless that is none or cannot enter the best either. A skipped document would not have
// entered them, so the best scores evolve as in the full walk.
template <typename ScoreOf>
uint64_t walk_must_documents(MustConjunction& required, const StoredBitset* alive, BestScores& best,
                             const ScoreOf& score_of, const ScoredDocCallback& collect) {
  uint64_t count = 0;
  for (DocId d = required.first(); d != END_OF_DOCS; d = required.next()) {
    if (alive != nullptr && !alive->contains(d)) continue;
    ++count;
    const std::optional<Score> score = score_of(d);
    if (!score || best.beaten(*score)) continue;
    best.add(*score);
    collect(d, *score);
  }
  return count;
}

}  // namespace

template <typename Accumulator>
Result<uint64_t> BooleanWeight<Accumulator>::for_each_top_candidate(const SegmentReader& reader,
                                                                    const StoredBitset* alive, uint64_t top_n,
                                                                    const ScoredDocCallback& collect,
                                                                    ScoreFloor* floor) const {
  if (!walks_must_documents(clause_weights_, minimum_number_should_match_,
                            std::is_same_v<Accumulator, SumAccumulator> && scoring_enabled_)) {
    return Weight::for_each_top_candidate(reader, alive, top_n, collect, floor);
  }
  TROVEX_ASSIGN_OR_RETURN(MustWalkMembers members, must_walk_members(clause_weights_, reader));
  MustConjunction required(std::move(members.must));
  ScorerList& should = members.should;
  BestScores best(top_n, floor);
  const uint64_t count =
      should.empty()
          ? walk_must_documents(
                required, alive, best, [&](DocId d) { return must_score(required, best, d); }, collect)
          : walk_must_documents(
                required, alive, best, [&](DocId d) { return must_with_should_score(required, should, best, d); },
                collect);
  // A Should scorer that ended early, in a score or a bound, has left scores short.
  TROVEX_RETURN_IF_ERROR(required.status());
  for (const auto& scorer : should) TROVEX_RETURN_IF_ERROR(scorer->status());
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
