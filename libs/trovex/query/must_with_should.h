// MustWithShouldScorer: exactly the documents of a required scorer, with the optional scorer's
// score added where it holds the document too. Owns both; one thread.
//
// Why it orders its children as it does: the required scorer alone decides the documents; the
// optional one is moved only when a score is asked, so it lags behind while documents pass
// unscored and catches up with one seek. The score is computed at most once per document.
#pragma once

#include <memory>
#include <optional>

#include "trovex/core/scorer.h"
#include "trovex/query/score_accumulator.h"

namespace trovex {

template <typename Accumulator>
class MustWithShouldScorer final : public Scorer {
 public:
  MustWithShouldScorer(std::unique_ptr<Scorer> required, std::unique_ptr<Scorer> optional,
                       AccumulatorFactory<Accumulator> accumulator_factory)
      : required_(std::move(required)), optional_(std::move(optional)), accumulator_factory_(accumulator_factory) {}

  DocId advance() override {
    score_cache_.reset();
    return required_->advance();
  }
  DocId seek(DocId target) override {
    score_cache_.reset();
    return required_->seek(target);
  }
  DocId doc() const override { return required_->doc(); }
  uint32_t estimated_len() const override { return required_->estimated_len(); }
  // A failed optional scorer stops adding; either error fails the walk at its end.
  const Status& status() const override { return first_error(required_->status(), optional_->status()); }

  // 0.0 + the required score, plus the optional score when the optional scorer holds the doc;
  // 1.0 with the no-score kind (the optional scorer is still moved).
  Score score() override {
    if (score_cache_) return *score_cache_;
    const DocId d = required_->doc();
    Accumulator accumulator = accumulator_factory_();
    accumulator.update(*required_);
    if (optional_->doc() <= d && optional_->seek(d) == d) accumulator.update(*optional_);
    score_cache_ = accumulator.score();
    return *score_cache_;
  }

 private:
  std::unique_ptr<Scorer> required_;
  std::unique_ptr<Scorer> optional_;
  AccumulatorFactory<Accumulator> accumulator_factory_;
  std::optional<Score> score_cache_;
};

}  // namespace trovex
