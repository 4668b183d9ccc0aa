// BoostedQuery: multiplies the scores of an inner query by a constant. With scoring disabled its
// weight is the inner weight itself. Owns the inner query; immutable; any thread.
#pragma once

#include <memory>
#include <string>

#include "trovex/core/query.h"

namespace trovex {

// The shortest decimal text that reads back as the same f32, without exponent: 2 for 2.0,
// 0.5, 1.25.
std::string boost_text(float boost);

class BoostedQuery final : public Query {
 public:
  BoostedQuery(std::unique_ptr<Query> inner, Score boost) : inner_(std::move(inner)), boost_(boost) {}

  std::unique_ptr<Query> clone_boxed() const override {
    return std::make_unique<BoostedQuery>(inner_->clone_boxed(), boost_);
  }
  // "Boost(query=" inner debug ", boost=" boost_text ")".
  std::string debug() const override;
  // The inner weight's error as is.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  void visit_terms(const TermVisitor& visitor) const override { inner_->visit_terms(visitor); }

  const Query& inner() const { return *inner_; }
  Score boost() const { return boost_; }

 private:
  std::unique_ptr<Query> inner_;
  Score boost_;
};

// The for_each family keeps the shared loops, over scorer(reader, 1.0), which is the inner
// scorer made with the boost.
class BoostedQueryWeight final : public Weight {
 public:
  BoostedQueryWeight(std::unique_ptr<Weight> inner, Score boost) : inner_(std::move(inner)), boost_(boost) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override {
    return inner_->scorer(reader, boost * boost_);
  }
  Result<std::unique_ptr<Scorer>> probe_scorer(const SegmentReader& reader, Score boost,
                                               const PostingsLender& lend) const override {
    return inner_->probe_scorer(reader, boost * boost_, lend);
  }
  bool tests_positions() const override { return inner_->tests_positions(); }
  // "Boost x{boost} of ..." over the inner explanation; the inner error unchanged.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override { return inner_->count(reader); }

 private:
  std::unique_ptr<Weight> inner_;
  Score boost_;
};

}  // namespace trovex
