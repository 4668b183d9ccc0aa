// VectorScorer: a test scorer over a sorted list of (doc, score), with blocks of a chosen size
// whose maxima it reports like a term scorer's skip list, and counters of the calls made to it.
// Test-only; one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "trovex/core/scorer.h"

namespace trovex::testing {

class VectorScorer final : public Scorer {
 public:
  // `docs` ascending, one score each. `estimate` defaults to the number of docs.
  VectorScorer(std::vector<DocId> docs, std::vector<Score> scores, std::optional<uint32_t> estimate = std::nullopt,
               size_t block_size = 128)
      : docs_(std::move(docs)), scores_(std::move(scores)), block_size_(block_size),
        estimate_(estimate.value_or(static_cast<uint32_t>(docs_.size()))) {
    max_score_ = 0.0f;
    for (Score s : scores_) max_score_ = std::max(max_score_, s);
  }
  // Every doc scores `score`.
  static std::unique_ptr<VectorScorer> uniform(std::vector<DocId> docs, Score score = 1.0f,
                                               std::optional<uint32_t> estimate = std::nullopt) {
    std::vector<Score> scores(docs.size(), score);
    return std::make_unique<VectorScorer>(std::move(docs), std::move(scores), estimate);
  }

  DocId advance() override {
    if (position_ < docs_.size()) ++position_;
    follow_cursor();
    return doc();
  }
  DocId seek(DocId target) override {
    seek_targets->push_back(target);
    if (doc() >= target) return doc();
    position_ = static_cast<size_t>(std::lower_bound(docs_.begin() + position_, docs_.end(), target) - docs_.begin());
    follow_cursor();
    return doc();
  }
  DocId doc() const override { return position_ < docs_.size() ? docs_[position_] : END_OF_DOCS; }
  uint32_t estimated_len() const override { return estimate_; }
  Score score() override {
    ++*score_calls;
    return scores_[position_];
  }

  // Skip list view: full blocks of block_size docs, then a tail whose last doc reads END_OF_DOCS.
  void skip_blocks_to(DocId target) {
    while (last_doc_in_block() < target) ++block_;
  }
  DocId last_doc_in_block() const {
    const size_t end = (block_ + 1) * block_size_;
    return end <= docs_.size() ? docs_[end - 1] : END_OF_DOCS;
  }
  Score block_max_score() const {
    Score best = 0.0f;
    for (size_t i = block_ * block_size_; i < std::min(docs_.size(), (block_ + 1) * block_size_); ++i) {
      best = std::max(best, scores_[i]);
    }
    return best;
  }
  Score max_score() const { return max_score_; }

  // The bound block-max WAND uses for the whole list; the largest score unless set.
  void set_max_score(Score bound) { max_score_ = bound; }

  // Shared so a test can read them after a union or a run has dropped the scorer.
  std::shared_ptr<int> score_calls = std::make_shared<int>(0);
  // Every seek target, in order.
  std::shared_ptr<std::vector<DocId>> seek_targets = std::make_shared<std::vector<DocId>>();

 private:
  void follow_cursor() { block_ = std::max(block_, position_ / block_size_); }

  std::vector<DocId> docs_;
  std::vector<Score> scores_;
  size_t block_size_;
  uint32_t estimate_;
  Score max_score_;
  size_t position_ = 0;
  size_t block_ = 0;
};

inline Score wand_term_max_score(const VectorScorer& scorer) { return scorer.max_score(); }

}  // namespace trovex::testing
