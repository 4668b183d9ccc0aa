// AllQuery: matches every document number of every segment, deleted ones included (the
// collectors filter them), each with the boost as its score. Immutable; any thread.
#pragma once

#include "trovex/core/query.h"

namespace trovex {

class AllQuery final : public Query {
 public:
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<AllQuery>(); }
  std::string debug() const override { return "AllQuery"; }
  // An AllQueryWeight whatever the mode.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  void visit_terms(const TermVisitor&) const override {}
};

// Stateless; its scorer is an AllDocsScorer over the segment's max_doc.
class AllQueryWeight final : public Weight {
 public:
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // Value 1.0 for any doc below max_doc, deleted or not, whatever the boost; InvalidArgument
  // "Document #({doc}) does not match" otherwise.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  // Alive documents below max_doc; max_doc without deletions.
  Result<uint32_t> count(const SegmentReader& reader) const override;
  // (d, 1.0) for every d below max_doc.
  Status for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const override;
  // Every d below max_doc while the threshold stays below 1.0.
  Status for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                  const ThresholdCallback& callback) const override;
};

}  // namespace trovex
