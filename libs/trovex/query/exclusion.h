// ExclusionScorer: the documents of a positive scorer that an excluded scorer does not hold, with
// the positive scorer's scores. Owns both; one thread.
//
// Why it orders its children as it does: the positive scorer drives; the excluded one is never
// asked for a score and only moves forward, and only when it stands at or before the document
// being tested, so it costs one seek per candidate at most.
#pragma once

#include <memory>

#include "trovex/core/scorer.h"

namespace trovex {

class ExclusionScorer final : public Scorer {
 public:
  // Stands on the first positive document that `excluded` does not hold.
  ExclusionScorer(std::unique_ptr<Scorer> positive, std::unique_ptr<Scorer> excluded)
      : positive_(std::move(positive)), excluded_(std::move(excluded)) {
    DocId d = positive_->doc();
    while (d != END_OF_DOCS && is_excluded(d)) d = positive_->advance();
  }

  DocId advance() override { return next_kept(positive_->advance()); }
  DocId seek(DocId target) override { return next_kept(positive_->seek(target)); }
  DocId doc() const override { return positive_->doc(); }
  uint32_t estimated_len() const override { return positive_->estimated_len(); }
  // A failed excluded scorer stops excluding; either error fails the walk at its end.
  const Status& status() const override { return first_error(positive_->status(), excluded_->status()); }
  Score score() override { return positive_->score(); }

 private:
  bool is_excluded(DocId d) {
    if (excluded_->doc() > d) return false;
    return excluded_->seek(d) == d;
  }
  DocId next_kept(DocId d) {
    while (d != END_OF_DOCS && is_excluded(d)) d = positive_->advance();
    return d;
  }

  std::unique_ptr<Scorer> positive_;
  std::unique_ptr<Scorer> excluded_;
};

}  // namespace trovex
