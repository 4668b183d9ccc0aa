// UniformScorer: gives every document of a doc iterator one constant score. The weights that
// match without scoring (term ranges, automaton matches, fast-field ranges) wrap their iterator
// in it with the boost as the constant. Owns the iterator; one thread.
#pragma once

#include <memory>

#include "trovex/core/scorer.h"

namespace trovex {

// Every DocIterator operation goes to the wrapped iterator unchanged.
template <typename Iterator>
class UniformScorer final : public Scorer {
 public:
  UniformScorer(Iterator iterator, Score score) : iterator_(std::move(iterator)), score_(score) {}

  DocId advance() override { return iterator_.advance(); }
  DocId seek(DocId target) override { return iterator_.seek(target); }
  size_t fill_batch(DocBatch& buffer) override { return iterator_.fill_batch(buffer); }
  DocId doc() const override { return iterator_.doc(); }
  uint32_t estimated_len() const override { return iterator_.estimated_len(); }
  uint32_t count(const StoredBitset& alive) override { return iterator_.count(alive); }
  uint32_t count_all() override { return iterator_.count_all(); }
  const Status& status() const override { return iterator_.status(); }
  Score score() override { return score_; }
  std::optional<Score> uniform_score() const override { return score_; }
  Score score_bound_at(DocId target) override { return iterator_.seek(target) == target ? score_ : 0.0f; }

  Iterator& iterator() { return iterator_; }

 private:
  Iterator iterator_;
  Score score_;
};

template <typename Iterator>
std::unique_ptr<Scorer> make_uniform_scorer(Iterator iterator, Score score) {
  return std::make_unique<UniformScorer<Iterator>>(std::move(iterator), score);
}

}  // namespace trovex
