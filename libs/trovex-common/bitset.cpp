/*
 * Implements the bulk insert, lookup and word scan of the set. Bounds are checked against whole
 * words rather than the maximum value: with a bound of 10, looking up 63 is answered with false,
 * while 64 is fatal.
 */
#include "trovex-common/bitset.h"

#include <string>

#include "trovex-common/bit_count.h"
#include "trovex-common/fatal.h"

namespace trovex {
void BitSet::word_out_of_range(uint64_t index, size_t words) {
  fatal("bit set word index " + std::to_string(index) + " out of range for " + std::to_string(words) + " words");
}

BitSet BitSet::with_max_value(uint32_t max_value) { return BitSet(max_value); }

void BitSet::insert_words(std::span<const uint64_t> words) {
  // Checked before anything is written; an empty span passes.
  if (words.size() > words_.size()) word_out_of_range(words.size() - 1, words_.size());
  uint64_t added = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    const uint64_t merged = words_[k] | words[k];
    // Counts only bits that were clear: merging 0110 into 0011 gives 0111 and adds 1.
    added += count_ones(merged) - count_ones(words_[k]);
    words_[k] = merged;
  }
  len_ += added;
}

bool BitSet::contains(uint32_t v) const {
  const size_t word = v / 64;
  if (word >= words_.size()) word_out_of_range(word, words_.size());
  return (words_[word] >> (v % 64)) & 1;
}

std::optional<size_t> BitSet::first_non_empty_bucket(size_t first_word) const {
  // A start equal to the word count is allowed because for_each asks for the word after the last
  // one.
  if (first_word > words_.size()) {
    fatal("bit set word range " + std::to_string(first_word) + ".. out of range for " +
          std::to_string(words_.size()) + " words");
  }
  for (size_t i = first_word; i < words_.size(); ++i) {
    if (words_[i] != 0) return i;
  }
  return std::nullopt;
}

}  // namespace trovex
