// BitSet: an in-memory set of document numbers below a fixed bound, one bit per number in 64-bit
// words (member v is bit v mod 64 of word v / 64). Filled by the query matchers of one segment;
// not thread-safe while it is being filled.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trovex {

class BitSet {
 public:
  // An empty set for members 0 .. max_value - 1: ceil(max_value / 64) zero words.
  static BitSet with_max_value(uint32_t max_value);

  // Sets bit v; len() grows when it was clear. v / 64 beyond the words is fatal. Inline: range
  // queries insert every document of every term they cover.
  void insert(uint32_t v) {
    const size_t word = v / 64;
    if (word >= words_.size()) [[unlikely]] word_out_of_range(word, words_.size());
    const uint64_t mask = uint64_t{1} << (v % 64);
    len_ += (words_[word] & mask) == 0 ? 1 : 0;
    words_[word] |= mask;
  }
  // Sets every member of `words` (bit v mod 64 of word v / 64, as words() gives them). More words
  // than the set has is fatal.
  void insert_words(std::span<const uint64_t> words);
  // REQUIRES: v / 64 within the words (fatal otherwise).
  bool contains(uint32_t v) const;

  uint64_t len() const { return len_; }
  uint32_t max_value() const { return max_value_; }
  std::span<const uint64_t> words() const { return words_; }

  // Index of the first non-zero word at or after `first_word`, or none. `first_word` may equal
  // the word count; above it is fatal.
  std::optional<size_t> first_non_empty_bucket(size_t first_word) const;

  // Calls fn(member) for every member in ascending order, skipping zero words.
  template <typename Fn>
  void for_each(Fn&& fn) const {
    for (auto bucket = first_non_empty_bucket(0); bucket; bucket = first_non_empty_bucket(*bucket + 1)) {
      for (uint64_t word = words_[*bucket]; word != 0; word &= word - 1) {
        fn(static_cast<uint32_t>(*bucket * 64 + std::countr_zero(word)));
      }
    }
  }

 private:
  explicit BitSet(uint32_t max_value) : words_((uint64_t{max_value} + 63) / 64, 0), max_value_(max_value) {}
  [[noreturn]] static void word_out_of_range(uint64_t index, size_t words);

  std::vector<uint64_t> words_;
  uint64_t len_ = 0;
  uint32_t max_value_;
};

inline BitSet bitset_with_max_value(uint32_t max_value) { return BitSet::with_max_value(max_value); }
inline std::optional<size_t> bitset_first_non_empty_bucket(const BitSet& set, size_t first_word) {
  return set.first_non_empty_bucket(first_word);
}

}  // namespace trovex
