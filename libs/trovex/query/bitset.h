// BitsetDocIterator: walks the members of a BitSet in ascending order, a word at a time (lowest
// set bit by trailing-zero count, empty words skipped by scanning forward). The weights that
// gather a segment's documents first (term ranges, automaton matches) OR their postings into a
// BitSet and serve it through this iterator. Owns the set and never changes it; no allocation
// after construction; one thread.
#pragma once

#include <cstdint>

#include "trovex-common/bitset.h"
#include "trovex/core/doc_set.h"

namespace trovex {

// A fresh iterator stands on the set's lowest member (END_OF_DOCS for an empty set or one of
// max_value 0). seek(target) at or past max_value ends it; a target at or below the current doc
// leaves it where it is.
class BitsetDocIterator final : public DocIterator {
 public:
  explicit BitsetDocIterator(BitSet bitset);

  DocId advance() override;
  DocId seek(DocId target) override;
  size_t fill_batch(DocBatch& buffer) override;
  DocId doc() const override { return doc_; }
  // The set's member count, however far the iterator has gone.
  uint32_t estimated_len() const override { return static_cast<uint32_t>(bitset_.len()); }
  // `alive` covers every doc below the set's max_value.
  uint32_t count(const StoredBitset& alive) override;
  uint32_t count_all() override;
  const BitSet& bitset() const { return bitset_; }

 private:
  // Takes the lowest bit of cursor_word_. REQUIRES: cursor_word_ != 0.
  DocId take_lowest_bit();
  // Moves to the first non-zero word at or after `first_word`, or to the end.
  DocId next_word_from(size_t first_word);

  BitSet bitset_;
  uint64_t cursor_word_ = 0;  // bits of the current word above doc_ still to come
  uint32_t cursor_bucket_ = 0;
  DocId doc_ = END_OF_DOCS;
};

}  // namespace trovex
