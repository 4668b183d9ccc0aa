// EmptyScorer and EmptyWeight: the matcher that matches nothing, and its weight. Stateless, so
// any thread.
#pragma once

#include "trovex/core/scorer.h"
#include "trovex/core/weight.h"

namespace trovex {

// Stands on END_OF_DOCS from the start; every count is 0 and every score 0.0.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return END_OF_DOCS; }
  DocId seek(DocId) override { return END_OF_DOCS; }
  size_t fill_batch(DocBatch&) override { return 0; }
  DocId doc() const override { return END_OF_DOCS; }
  uint32_t estimated_len() const override { return 0; }
  uint32_t count(const StoredBitset&) override { return 0; }
  uint32_t count_all() override { return 0; }
  Score score() override { return 0.0f; }
  Score score_bound_at(DocId) override { return 0.0f; }
};

class EmptyWeight final : public Weight {
 public:
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // Always InvalidArgument "Document #({doc}) does not match".
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override;
  // Never calls back.
  Status for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const override;
  // Calls back once, with an empty batch.
  Status for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  // Never calls back.
  Status for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                  const ThresholdCallback& callback) const override;
};

// The error an explanation of a non-matching document answers.
EngineError document_does_not_match(DocId doc);

}  // namespace trovex
