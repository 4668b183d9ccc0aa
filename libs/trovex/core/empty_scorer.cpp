/*
 * Answers every request without touching the segment reader, so callers need no special case for a
 * query that cannot match. Counts and walks succeed with nothing found, while explaining is an
 * error because there is no score to explain.
 */
#include "trovex/core/empty_scorer.h"

#include <string>

namespace trovex {

EngineError document_does_not_match(DocId doc) {
  return EngineError::invalid_argument("Document #(" + std::to_string(doc) + ") does not match");
}

Result<std::unique_ptr<Scorer>> EmptyWeight::scorer(const SegmentReader&, Score) const {
  return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
}

Result<ScoreExplanation> EmptyWeight::explain(const SegmentReader&, DocId doc) const {
  return document_does_not_match(doc);
}

Result<uint32_t> EmptyWeight::count(const SegmentReader&) const { return 0u; }

Status EmptyWeight::for_each(const SegmentReader&, const ScoredDocCallback&) const { return ok_status(); }

Status EmptyWeight::for_each_unscored(const SegmentReader&, const DocBatchCallback& callback) const {
  // Unscored callers still get one call, whose span has size 0.
  callback(std::span<const DocId>());
  return ok_status();
}

Status EmptyWeight::for_each_above_threshold(Score, const SegmentReader&, const ThresholdCallback&) const {
  return ok_status();
}

}  // namespace trovex
