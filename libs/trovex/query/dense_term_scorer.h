// DenseTermScorer: a term that the segment's DenseTermCache keeps as a bit set, walked by bit
// tests and scored with the one score all its documents share (computed by the same model call a
// TermQueryScorer makes, so the bits agree). Shares the immutable bit set; one thread.
#pragma once

#include <memory>

#include "trovex/core/scorer.h"
#include "trovex/postings/dense_term_cache.h"

namespace trovex {

class DenseTermScorer final : public Scorer {
 public:
  DenseTermScorer(std::shared_ptr<const DenseTerm> term, Score score)
      : term_(std::move(term)), score_(score), doc_(term_->next_from(0)) {}

  DocId advance() override {
    if (doc_ != END_OF_DOCS) doc_ = term_->next_from(doc_ + 1);
    return doc_;
  }
  DocId seek(DocId target) override {
    if (doc_ < target) doc_ = term_->next_from(target);
    return doc_;
  }
  DocId doc() const override { return doc_; }
  // The term's doc_freq, as its postings would say.
  uint32_t estimated_len() const override { return term_->doc_freq; }
  Score score() override { return score_; }
  Score score_bound_at(DocId target) override { return seek(target) == target ? score_ : 0.0f; }

  const DenseTerm& term() const { return *term_; }
  Score constant_score() const { return score_; }

 private:
  std::shared_ptr<const DenseTerm> term_;
  Score score_;
  DocId doc_;
};

}  // namespace trovex
