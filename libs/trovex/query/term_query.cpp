#include "trovex/query/term_query.h"

#include <vector>

#include "trovex-common/debug_text.h"
#include "trovex-common/stored_bitset.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/fieldnorm/fieldnorm_lookup.h"
#include "trovex/query/searcher_statistics.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {

Result<std::unique_ptr<TermQueryWeight>> TermQuery::term_weight(const ScoringMode& mode) const {
  const FieldEntry& entry = scoring_mode_schema(mode).get_field_entry(term_.field());
  if (!entry.field_type.is_indexed()) {
    return EngineError::schema_error("Field " + debug_quote(entry.name) + " is not indexed.");
  }
  if (!mode.is_scoring_enabled()) {
    return std::make_unique<TermQueryWeight>(term_, RecordLevel::Basic, false, Bm25Model::no_score());
  }
  const std::vector<Term> terms{term_};
  TROVEX_ASSIGN_OR_RETURN(Bm25Model model, bm25_model_for_terms(SearcherStatistics(*mode.searcher()), terms));
  return std::make_unique<TermQueryWeight>(term_, record_level_, true, std::move(model));
}

Result<std::unique_ptr<Weight>> TermQuery::weight(const ScoringMode& mode) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<TermQueryWeight> weight, term_weight(mode));
  return std::unique_ptr<Weight>(std::move(weight));
}

Result<TermQueryScorer> TermQueryWeight::term_scorer(const SegmentReader& reader, Score boost) const {
  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const FieldPostingsReader> field, reader.field_postings(term_.field()));
  // Without scoring no norm is read: every document counts as length 1.
  FieldnormLookup fieldnorms = FieldnormLookup::constant(reader.max_doc(), 1);
  if (scoring_enabled_) {
    TROVEX_ASSIGN_OR_RETURN(std::optional<FieldnormLookup> lookup,
                            fieldnorm_lookup_for_field(reader.fieldnorm_readers(), term_.field().field_id(),
                                                       reader.max_doc()));
    if (lookup) fieldnorms = std::move(*lookup);
  }
  TROVEX_ASSIGN_OR_RETURN(SegmentPostings postings, field->postings_for_term(term_.payload(), record_level_));
  return TermQueryScorer(std::move(postings), std::move(fieldnorms), model_.boost_by(boost));
}

Result<std::unique_ptr<Scorer>> TermQueryWeight::scorer(const SegmentReader& reader, Score boost) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, boost));
  return std::unique_ptr<Scorer>(std::make_unique<TermQueryScorer>(std::move(scorer)));
}

Result<ScoreExplanation> TermQueryWeight::explain(const SegmentReader& reader, DocId doc) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  if (scorer.doc() > doc || scorer.seek(doc) != doc) {
    TROVEX_RETURN_IF_ERROR(scorer.status());
    return document_does_not_match(doc);
  }
  ScoreExplanation explanation = scorer.explain();
  explanation.add_context("Term=" + term_.debug());
  return explanation;
}

Result<uint32_t> TermQueryWeight::count(const SegmentReader& reader) const {
  if (reader.alive_bitset()) {
    TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
    const uint32_t alive = scorer.count(reader.alive_bitset()->bitset());
    TROVEX_RETURN_IF_ERROR(scorer.status());
    return alive;
  }
  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const FieldPostingsReader> field, reader.field_postings(term_.field()));
  TROVEX_ASSIGN_OR_RETURN(std::optional<TermInfo> info, field->termdict.get(term_.payload()));
  return info ? info->doc_freq : 0u;
}

Status TermQueryWeight::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  return term_scorer_for_each(scorer, callback);
}

Status TermQueryWeight::for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  return term_scorer_for_each_unscored(scorer, callback);
}

Status TermQueryWeight::for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                                 const ThresholdCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(TermQueryScorer scorer, term_scorer(reader, 1.0f));
  return term_scorer_for_each_above_threshold(scorer, threshold, callback);
}

}  // namespace trovex
