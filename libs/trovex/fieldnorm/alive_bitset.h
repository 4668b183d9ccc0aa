// AliveBitSet: the documents of a segment that are not deleted, one bit per document (bit d is
// bit d % 8 of byte d / 8), with the count of set bits computed once when the set is made.
// Opening checks that the bytes cover max_doc, so no lookup of a document below it reads out of
// bounds. Immutable; shared between threads through its reference-counted bytes.
#pragma once

#include <cstdint>

#include "trovex-common/result.h"
#include "trovex-common/stored_bitset.h"
#include "trovex/core/doc_set.h"

namespace trovex {

class AliveBitSet {
 public:
  // Over a segment's deletion bits: DataCorruption when the words hold fewer than max_doc bits.
  static Result<AliveBitSet> open(StoredBitset bits, DocId max_doc);

  // REQUIRES: doc below the max_doc given at open.
  bool is_alive(DocId doc) const { return bits_.contains(doc); }
  uint64_t num_alive_docs() const { return num_alive_docs_; }
  // The documents the set covers.
  uint32_t max_value() const { return bits_.max_value(); }
  // The bits, as DocIterator::count takes them.
  const StoredBitset& bitset() const { return bits_; }

 private:
  friend AliveBitSet alive_bitset_intersect(const AliveBitSet& a, const AliveBitSet& b);
  explicit AliveBitSet(StoredBitset bits);

  StoredBitset bits_;
  uint64_t num_alive_docs_;
};

// Documents alive in both. REQUIRES: both sets of one segment (equal max_value and byte length;
// fatal otherwise).
AliveBitSet alive_bitset_intersect(const AliveBitSet& a, const AliveBitSet& b);

}  // namespace trovex
