// AllDocsScorer: matches every document of a segment, deleted ones included, each with the same
// score; all_docs_for_each is the all-documents weight's callback loop. One thread per scorer.
#pragma once

#include <cstdint>

#include "trovex/core/scorer.h"
#include "trovex/core/weight.h"

namespace trovex {

class AllDocsScorer final : public Scorer {
 public:
  // Stands on document 0, or on END_OF_DOCS when the segment has no documents.
  explicit AllDocsScorer(uint32_t max_doc, Score score = 1.0f)
      : doc_(max_doc == 0 ? END_OF_DOCS : 0), max_doc_(max_doc), score_(score) {}

  DocId advance() override {
    doc_ = doc_ != END_OF_DOCS && doc_ + 1 < max_doc_ ? doc_ + 1 : END_OF_DOCS;
    return doc_;
  }
  DocId doc() const override { return doc_; }
  uint32_t estimated_len() const override { return max_doc_; }
  Score score() override { return score_; }

 private:
  DocId doc_;
  uint32_t max_doc_;
  Score score_;
};

// Calls back (d, 1.0) for every d in 0 .. max_doc - 1, ascending; nothing when max_doc is 0.
void all_docs_for_each(uint32_t max_doc, const ScoredDocCallback& callback);

}  // namespace trovex
