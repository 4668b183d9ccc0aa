// EntryReader: the keys of a run of sorted-string-table blocks, one at a time, each as the bytes
// it keeps of the previous key plus its own suffix, with the value at its place in the block. A
// fresh reader stands before the first key; advance() moves to the next and answers false at the
// end. It belongs to one caller.
//
// Damage the format leaves unchecked is refused here (InvalidData): a key keeping more bytes than
// the previous key had, a suffix past the block, a key without a value.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "trovex-common/result.h"
#include "trovex-sstable/block_reader.h"
#include "trovex-sstable/leb128.h"
#include "trovex-sstable/sstable_error.h"
#include "trovex-sstable/sstable_format.h"
#include "trovex-sstable/value_reader.h"

namespace trovex::sstable {

template <typename V>
class EntryReader {
 public:
  using Value = typename V::Value;

  explicit EntryReader(OwnedBytes bytes) : frames_(std::move(bytes)) {}
  // A reader that yields no key.
  static EntryReader empty() { return EntryReader(OwnedBytes::empty()); }

  // True on the next key, false at the end of the blocks (or at a block without keys).
  Result<bool> advance();

  // REQUIRES: the last advance() answered true.
  uint64_t keep() const { return keep_; }
  std::span<const uint8_t> suffix() const { return frames_.block().subspan(suffix_start_, suffix_len_); }
  uint64_t index_in_block() const { return index_; }
  const Value& value() const { return values_.value(index_); }

 private:
  BlockFrameReader frames_;
  V values_;
  uint64_t index_ = 0;
  uint64_t keep_ = 0;
  size_t suffix_start_ = 0;
  size_t suffix_len_ = 0;
  uint64_t previous_key_len_ = 0;
};

template <typename V>
Result<bool> EntryReader<V>::advance() {
  if (frames_.at_block_end()) {
    TROVEX_ASSIGN_OR_RETURN(const bool more, frames_.read_block());
    if (!more) return false;
    TROVEX_ASSIGN_OR_RETURN(const size_t values_len, values_.load(frames_.block()));
    frames_.advance(values_len);
    index_ = 0;
    // Every block starts from an empty key.
    previous_key_len_ = 0;
  } else {
    ++index_;
  }
  if (frames_.at_block_end()) return false;
  const std::span<const uint8_t> block = frames_.block();
  size_t pos = static_cast<size_t>(frames_.offset());
  const uint8_t header = block[pos++];
  uint64_t add = 0;
  if (header == kKeyHeaderEscape) {
    keep_ = read_leb128(block, pos);
    add = read_leb128(block, pos);
  } else {
    keep_ = header & 0x0F;
    add = header >> 4;
  }
  if (keep_ > previous_key_len_) return invalid_data(kKeepTooLongText);
  if (add > block.size() - pos) return invalid_data(kSuffixPastBlockText);
  if (index_ >= values_.count()) return invalid_data(kMissingValueText);
  suffix_start_ = pos;
  suffix_len_ = static_cast<size_t>(add);
  frames_.advance(pos + add - frames_.offset());
  previous_key_len_ = keep_ + add;
  return true;
}

}  // namespace trovex::sstable
