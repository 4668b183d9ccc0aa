/*
 * The position is a word index, the bits of that word still to come, and the current document. A
 * bit is cleared as soon as it becomes doc_, so advance() takes the next bit or, when none is
 * left, looks for the next non-empty word. fill_batch() and both counts start at the current
 * document and use the iterator up as they go.
 */
#include "trovex/query/bitset.h"

#include <bit>

#include "trovex-common/stored_bitset.h"

namespace trovex {

BitsetDocIterator::BitsetDocIterator(BitSet bitset) : bitset_(std::move(bitset)) {
  // max_value is tested first, so word 0 is not read for a set of max_value 0.
  if (bitset_.max_value() > 0 && bitset_.words()[0] != 0) {
    cursor_word_ = bitset_.words()[0];
    take_lowest_bit();
    return;
  }
  next_word_from(1);
  if (doc_ == END_OF_DOCS) cursor_bucket_ = 0;
}

DocId BitsetDocIterator::take_lowest_bit() {
  const int bit = std::countr_zero(cursor_word_);
  cursor_word_ &= cursor_word_ - 1;
  // Bit 5 of word 2 is document 2 * 64 + 5 = 133.
  doc_ = cursor_bucket_ * 64 + static_cast<uint32_t>(bit);
  return doc_;
}

DocId BitsetDocIterator::next_word_from(size_t first_word) {
  const size_t word_count = bitset_.words().size();
  const auto bucket = first_word <= word_count ? bitset_.first_non_empty_bucket(first_word) : std::nullopt;
  if (!bucket) {
    cursor_word_ = 0;
    doc_ = END_OF_DOCS;
    return doc_;
  }
  cursor_bucket_ = static_cast<uint32_t>(*bucket);
  cursor_word_ = bitset_.words()[*bucket];
  return take_lowest_bit();
}

DocId BitsetDocIterator::advance() {
  if (cursor_word_ != 0) return take_lowest_bit();
  if (doc_ == END_OF_DOCS) return doc_;
  return next_word_from(size_t{cursor_bucket_} + 1);
}

DocId BitsetDocIterator::seek(DocId target) {
  // An end reached by an earlier seek past max_value leaves cursor_bucket_ behind; without this
  // a later seek into a further word would walk back out of the end.
  if (doc_ == END_OF_DOCS) return doc_;
  if (target >= bitset_.max_value()) {
    cursor_word_ = 0;
    doc_ = END_OF_DOCS;
    return doc_;
  }
  const uint32_t target_bucket = target / 64;
  // Steps instead of reloading the word, which would bring back bits already taken: with members 3
  // and 10, standing on 10, seek(2) would return to 3.
  if (cursor_bucket_ >= target_bucket) {
    while (doc_ < target) advance();
    return doc_;
  }
  cursor_bucket_ = target_bucket;
  // Drops members below the target within its word: target 70 is bit 6 of word 1, so the bits for
  // 64 to 69 are cleared.
  cursor_word_ = bitset_.words()[target_bucket] & (~uint64_t{0} << (target % 64));
  if (cursor_word_ != 0) return take_lowest_bit();
  return next_word_from(size_t{target_bucket} + 1);
}

size_t BitsetDocIterator::fill_batch(DocBatch& buffer) {
  size_t written = 0;
  while (written < kDocBatchSize && doc_ != END_OF_DOCS) {
    buffer[written++] = doc_;
    advance();
  }
  return written;
}

uint32_t BitsetDocIterator::count(const StoredBitset& alive) {
  uint32_t alive_count = 0;
  for (; doc_ != END_OF_DOCS; advance()) alive_count += alive.contains(doc_);
  return alive_count;
}

uint32_t BitsetDocIterator::count_all() {
  uint32_t all = 0;
  for (; doc_ != END_OF_DOCS; advance()) ++all;
  return all;
}

}  // namespace trovex
