/*
 * Makes alive sets from a segment's stored bits or from two existing sets, counting through the
 * same constructor.
 */
#include "trovex/fieldnorm/alive_bitset.h"

#include <string>

namespace trovex {

// bits_ is declared first, so count_ones() reads the bits already moved in.
AliveBitSet::AliveBitSet(StoredBitset bits) : bits_(std::move(bits)), num_alive_docs_(bits_.count_ones()) {}

Result<AliveBitSet> AliveBitSet::open(StoredBitset bits, DocId max_doc) {
  // Eight bytes cover 64 documents, so a max_doc of 65 fails.
  if (bits.data().len() * 8 < max_doc) {
    return EngineError::data_corruption("alive bit set of " + std::to_string(bits.data().len()) +
                                        " bytes does not cover " + std::to_string(max_doc) + " documents");
  }
  return AliveBitSet(std::move(bits));
}

AliveBitSet alive_bitset_intersect(const AliveBitSet& a, const AliveBitSet& b) {
  return AliveBitSet(stored_bitset_intersect(a.bitset(), b.bitset()));
}

}  // namespace trovex
