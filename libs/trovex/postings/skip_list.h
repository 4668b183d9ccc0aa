// SkipListReader: steps through a term's skip entries, one per full block of 128 documents,
// without decoding any block: each entry gives the block's last document, its bit widths and its
// block maxima, and the next block's byte position follows from the widths alone. A reader for
// fewer than 128 documents starts in the tail. It only moves forward: full blocks, then the tail
// (last_doc_in_block END_OF_DOCS), then past the end (Tail {0}, byte_offset 2^64-1).
// A small single-owner value; the skip bytes are shared and immutable.
#pragma once

#include <cstdint>
#include <span>

#include "trovex-common/byte_reader.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex/core/doc_set.h"
#include "trovex/postings/postings_format.h"
#include "trovex/schema/field_options.h"

namespace trovex {

// The current block as the skip list describes it: a full, bit-packed block, or the VInt tail
// (also the empty block past the end, with doc_count 0). The maxima are 0 for Basic entries.
struct BlockDescriptor {
  enum class Kind : uint8_t { Tail = 0, Packed };
  Kind kind = Kind::Tail;
  // Packed
  uint8_t doc_bits = 0;
  bool strict_delta = false;
  uint8_t freq_bits = 0;
  uint32_t freq_sum = 0;
  uint8_t block_max_fieldnorm_id = 0;
  uint32_t block_max_term_freq = 0;  // 4294967295 stands for a stored 255: 255 or more
  // Tail
  uint32_t doc_count = 0;
};

// Skip entry size of a record level: 5, 8 or 12 bytes.
size_t skip_entry_bytes(RecordLevel level);

class SkipListReader {
 public:
  // Over `skip_data` (empty when doc_freq < 128) of a term with `doc_freq` documents, entries of
  // `level`. With 128 or more documents the first entry is read: UnexpectedEof when it is cut.
  static Result<SkipListReader> open(OwnedBytes skip_data, uint32_t doc_freq, RecordLevel level);
  // A reader already past the end (the empty postings').
  static SkipListReader past_end();

  // Consumes the next entry into the current block. UnexpectedEof when it is cut short; the reader
  // is then unchanged.
  Status read_skip_entry();
  // The next block: the following entry, or the tail once fewer than 128 documents remain, or past
  // the end. An entry that cannot be read puts the reader past the end and answers the error
  // (the postings check each entry as they reach it).
  Status advance();
  // Advances while the current block's last document is below `target`; answers whether it moved.
  // Stops at the tail at the latest. REQUIRES: target <= END_OF_DOCS.
  bool seek(DocId target);
  // Puts the reader past the end, as after advancing beyond the tail.
  void finish();

  // Moves, as advance() would, over the following full entries while the current block ends
  // below `target`, reading each entry's raw fields in place. Stops before the tail, before an
  // entry that is cut short, and before one that `accept(entry)` refuses (the caller's checks;
  // advance() then reaches that entry the ordinary way and reports it). Answers whether it moved.
  // Dense lists seek across many entries at once; one call here costs a few loads per entry.
  struct RawEntry {
    DocId last_doc;
    DocId prev_last_doc;
    uint8_t doc_bits;
    uint8_t freq_bits;
    uint64_t byte_offset;
  };
  template <typename Accept>
  bool advance_full_entries_below(DocId target, Accept&& accept);

  DocId last_doc_in_block() const { return last_doc_in_block_; }
  DocId last_doc_in_prev_block() const { return last_doc_in_prev_block_; }
  // Offset of the current block in the term's postings bytes (after the skip data).
  uint64_t byte_offset() const { return byte_offset_; }
  // Positions of all earlier blocks: the sum of their freq_sum.
  uint64_t position_offset() const { return position_offset_; }
  uint32_t remaining_docs() const { return remaining_docs_; }
  const BlockDescriptor& block_info() const { return block_; }
  bool in_tail() const { return block_.kind == BlockDescriptor::Kind::Tail; }

 private:
  SkipListReader(OwnedBytes skip_data, RecordLevel level, uint32_t doc_freq);
  // Makes the entry at `p` (skip_entry_bytes(level_) readable bytes) the current block.
  void decode_entry(const uint8_t* p);

  ByteReader skip_data_;
  RecordLevel level_;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
  DocId last_doc_in_block_ = END_OF_DOCS;
  DocId last_doc_in_prev_block_ = 0;
  uint32_t remaining_docs_ = 0;
  BlockDescriptor block_;
};

template <typename Accept>
bool SkipListReader::advance_full_entries_below(DocId target, Accept&& accept) {
  if (block_.kind != BlockDescriptor::Kind::Packed || last_doc_in_block_ >= target) return false;
  const size_t entry_bytes = skip_entry_bytes(level_);
  const std::span<const uint8_t> rest = skip_data_.rest();
  const uint8_t* p = rest.data();
  const uint8_t* const end = p + rest.size();
  const uint8_t* last_entry = nullptr;
  uint32_t remaining = remaining_docs_;
  uint64_t byte_offset = byte_offset_;
  uint64_t position_offset = position_offset_;
  DocId last = last_doc_in_block_;
  DocId prev = last_doc_in_prev_block_;
  uint32_t bits = uint32_t{block_.doc_bits} + block_.freq_bits;
  uint32_t freq_sum = block_.freq_sum;
  const bool with_freqs = level_ != RecordLevel::Basic;
  const bool with_positions = level_ == RecordLevel::WithFreqsAndPositions;
  while (last < target && remaining - kPostingsBlockLen >= kPostingsBlockLen && static_cast<size_t>(end - p) >= entry_bytes) {
    const DocId next_last = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    const uint8_t doc_bits = p[4] & kSkipDocBitsMask;
    const uint8_t freq_bits = with_freqs ? p[5] : 0;
    const uint64_t next_offset = byte_offset + uint64_t{bits} * kFourLaneBytesPerBit;
    if (!accept(RawEntry{next_last, last, doc_bits, freq_bits, next_offset})) break;
    remaining -= kPostingsBlockLen;
    position_offset += freq_sum;
    byte_offset = next_offset;
    prev = last;
    last = next_last;
    bits = uint32_t{doc_bits} + freq_bits;
    freq_sum = with_positions ? (uint32_t{p[6]} | uint32_t{p[7]} << 8 | uint32_t{p[8]} << 16 | uint32_t{p[9]} << 24) : 0;
    last_entry = p;
    p += entry_bytes;
  }
  if (last_entry == nullptr) return false;
  (void)skip_data_.skip(static_cast<uint64_t>(p - rest.data()));  // within rest(): cannot fail
  remaining_docs_ = remaining;
  byte_offset_ = byte_offset;
  position_offset_ = position_offset;
  last_doc_in_prev_block_ = prev;
  decode_entry(last_entry);
  return true;
}

}  // namespace trovex
