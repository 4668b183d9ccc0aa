// StoredBitset: a read-only bit set over the bytes of a deletion file, sharing the file's memory.
// stored_bitset_open is for bytes the engine built; file readers use stored_bitset_open_checked,
// which refuses damaged bytes with DataCorruption. Immutable; any thread.
#pragma once

#include <cstdint>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex {

class StoredBitset {
 public:
  StoredBitset(OwnedBytes data, uint32_t max_value) : data_(std::move(data)), max_value_(max_value) {}

  uint32_t max_value() const { return max_value_; }
  // The word bytes.
  const OwnedBytes& data() const { return data_; }

  // Bit d mod 8 of byte d / 8. REQUIRES: d / 8 < data().len() (fatal otherwise).
  bool contains(uint32_t d) const;
  // The number of set bits in the words.
  uint64_t count_ones() const;

 private:
  OwnedBytes data_;
  uint32_t max_value_;
};

// Splits off the 4-byte max_value and keeps the words. Fewer than 4 bytes: fatal "mid > len";
// word bytes not a multiple of 8: fatal.
StoredBitset stored_bitset_open(OwnedBytes bytes);
// The same for file bytes: DataCorruption "mid > len" or
// "stored bit set words are not a multiple of 8 bytes" instead of stopping, and
// "stored bit set words do not cover its max_value" when fewer than ceil(max_value / 64) words
// follow, so contains(d) is safe for every d < max_value.
Result<StoredBitset> stored_bitset_open_checked(OwnedBytes bytes);

// Word-wise AND in a new buffer. REQUIRES: equal max_value, then equal byte length (fatal).
StoredBitset stored_bitset_intersect(const StoredBitset& a, const StoredBitset& b);

}  // namespace trovex
