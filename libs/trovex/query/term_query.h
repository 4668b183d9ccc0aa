// TermQuery: the documents whose field holds one exact term, scored with BM25. The library
// search builds them directly for its filters and query words; the parser makes one per plain
// word. Its weight settles the BM25 statistics once and runs its own tight loops per segment.
// Queries and weights are immutable and may serve several segments on several threads.
#pragma once

#include <memory>
#include <string>

#include "trovex/core/query.h"
#include "trovex/query/bm25.h"
#include "trovex/query/dense_term_scorer.h"
#include "trovex/query/term_scorer.h"
#include "trovex/schema/field_options.h"
#include "trovex/schema/term.h"

namespace trovex {

class TermQueryWeight;
struct SearcherTermInfos;

class TermQuery final : public Query {
 public:
  // `record_level`: what the query asks of the postings (frequencies for scoring, positions).
  TermQuery(Term term, RecordLevel record_level) : term_(std::move(term)), record_level_(record_level) {}

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<TermQuery>(term_, record_level_); }
  // "TermQuery(" term debug ")".
  std::string debug() const override { return "TermQuery(" + term_.debug() + ")"; }
  // SchemaError "Field \"{name}\" is not indexed." for a field without an index; the statistics'
  // errors (and DataCorruption for impossible ones) with scoring enabled.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // The term, without positions.
  void visit_terms(const TermVisitor& visitor) const override { visitor(term_, false); }

  // The weight itself, for callers that keep its concrete type.
  Result<std::unique_ptr<TermQueryWeight>> term_weight(const ScoringMode& mode) const;

  const Term& term() const { return term_; }
  RecordLevel record_level() const { return record_level_; }

 private:
  Term term_;
  RecordLevel record_level_;
};

class TermQueryWeight final : public Weight {
 public:
  // With scoring disabled the level is Basic and the model the no-score one. `infos`: the term's
  // entries in the segments of the searcher the weight was built on, when it was looked up there;
  // readers of those segments open its postings from them without looking the term up again.
  TermQueryWeight(Term term, RecordLevel record_level, bool scoring_enabled, Bm25Model model,
                  std::shared_ptr<const SearcherTermInfos> infos = nullptr)
      : term_(std::move(term)),
        record_level_(record_level),
        scoring_enabled_(scoring_enabled),
        model_(std::make_shared<const Bm25Model>(std::move(model))),
        infos_(std::move(infos)) {}

  // The segment's scorer with the model boosted by `boost`: empty postings for a term absent from
  // the segment; the field reader's, field norms' and postings' errors otherwise.
  Result<TermQueryScorer> term_scorer(const SegmentReader& reader, Score boost) const;
  // The same, made in place; with `positions`, its postings read positions too when the query
  // asks for them and the field has them (for a phrase over the same term, see postings()).
  Result<std::unique_ptr<TermQueryScorer>> boxed_term_scorer(const SegmentReader& reader, Score boost,
                                                             bool positions = false) const;

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // With scoring and frequencies read: the segment's bit set of this term's documents when the
  // term is dense (at least an eighth of the segment's documents), built into the segment's cache
  // on first use; null otherwise, and on any read error, which scorer() then meets again.
  std::shared_ptr<const DenseTerm> dense_docs(const SegmentReader& reader) const;
  // The same bit set as a scorer when every document has the same field norm and frequency; null
  // otherwise (use scorer()).
  std::unique_ptr<DenseTermScorer> dense_scorer(const SegmentReader& reader, Score boost) const;
  // The same from a bit set dense_docs already gave.
  std::unique_ptr<DenseTermScorer> dense_scorer(std::shared_ptr<const DenseTerm> dense, Score boost) const;
  // The BM25 explanation with the context line "Term=" term debug; InvalidArgument
  // "Document #({doc}) does not match" when the doc does not hold the term.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  // Without deletions the dictionary's doc_freq, opening no postings.
  Result<uint32_t> count(const SegmentReader& reader) const override;
  Status for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const override;
  Status for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  // The pruning loop: blocks whose maximum is below the threshold are skipped undecoded.
  Status for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                  const ThresholdCallback& callback) const override;
  // A segment of the searcher the weight was built on that lacks the term.
  bool is_empty_in(const SegmentReader& reader) const override;

  const Term& term() const { return term_; }
  RecordLevel record_level() const { return record_level_; }
  bool scoring_enabled() const { return scoring_enabled_; }
  const Bm25Model& model() const { return *model_; }

 private:
  // The parts of a segment's scorer: fieldnorms, postings, the model with the boost, the field's
  // average length in the segment.
  struct ScorerParts;
  Result<ScorerParts> scorer_parts(const SegmentReader& reader, Score boost) const;

  Term term_;
  RecordLevel record_level_;
  bool scoring_enabled_;
  std::shared_ptr<const Bm25Model> model_;
  std::shared_ptr<const SearcherTermInfos> infos_;
};

}  // namespace trovex
