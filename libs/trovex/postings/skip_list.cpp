/*
 * The reader's state is one decoded block plus running totals: documents left, byte offset and
 * position offset. open() loads the first entry only if the term has a full block. Each advance()
 * first charges the current block to the totals, then decodes the following entry or describes the
 * tail, so the totals and the block stay in step. seek() repeats advance(), and finish() is the
 * end state shared by failed reads and empty postings.
 */
#include "trovex/postings/skip_list.h"

#include <limits>

#include "trovex/postings/postings_format.h"

namespace trovex {
namespace {

uint32_t u32_at(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One stored byte value means "this much or more", so it widens to the largest number: 254 stays
// 254, while 255 becomes 4294967295.
uint32_t stored_term_freq(uint8_t stored) {
  return stored == kStoredTermFreqSaturated ? kTermFreqSaturated : stored;
}

}  // namespace

size_t skip_entry_bytes(RecordLevel level) {
  switch (level) {
    case RecordLevel::Basic: return kSkipEntryBytesBasic;
    case RecordLevel::WithFreqs: return kSkipEntryBytesWithFreqs;
    case RecordLevel::WithFreqsAndPositions: return kSkipEntryBytesWithPositions;
  }
  return kSkipEntryBytesBasic;
}

SkipListReader::SkipListReader(OwnedBytes skip_data, RecordLevel level, uint32_t doc_freq)
    : skip_data_(std::move(skip_data)), level_(level), remaining_docs_(doc_freq) {
  block_.doc_count = doc_freq;
}

Result<SkipListReader> SkipListReader::open(OwnedBytes skip_data, uint32_t doc_freq, RecordLevel level) {
  SkipListReader reader(std::move(skip_data), level, doc_freq);
  if (doc_freq >= kPostingsBlockLen) {
    reader.last_doc_in_block_ = 0;
    TROVEX_RETURN_IF_ERROR(reader.read_skip_entry());
  }
  return reader;
}

SkipListReader SkipListReader::past_end() {
  SkipListReader reader(OwnedBytes::empty(), RecordLevel::Basic, 0);
  reader.finish();
  return reader;
}

Status SkipListReader::read_skip_entry() {
  TROVEX_ASSIGN_OR_RETURN(auto entry, skip_data_.read_bytes(skip_entry_bytes(level_)));
  decode_entry(entry.data());
  return ok_status();
}

void SkipListReader::decode_entry(const uint8_t* p) {
  // Starts from defaults so that fields the level does not store stay zero: advance() adds
  // freq_bits and freq_sum without looking at the level.
  BlockDescriptor block;
  block.kind = BlockDescriptor::Kind::Packed;
  block.doc_bits = p[4] & kSkipDocBitsMask;
  block.strict_delta = (p[4] & kSkipStrictDeltaFlag) != 0;
  switch (level_) {
    case RecordLevel::Basic:
      break;
    case RecordLevel::WithFreqs:
      block.freq_bits = p[5];
      block.block_max_fieldnorm_id = p[6];
      block.block_max_term_freq = stored_term_freq(p[7]);
      break;
    case RecordLevel::WithFreqsAndPositions:
      block.freq_bits = p[5];
      block.freq_sum = u32_at(p + 6);
      block.block_max_fieldnorm_id = p[10];
      block.block_max_term_freq = stored_term_freq(p[11]);
      break;
  }
  last_doc_in_block_ = u32_at(p);
  block_ = block;
}

Status SkipListReader::advance() {
  if (block_.kind == BlockDescriptor::Kind::Packed) {
    // remaining_docs_ includes the current block. With 300 documents it goes 300, 172, 44: 172
    // still reads a second entry, 44 becomes the tail's doc_count.
    remaining_docs_ -= kPostingsBlockLen;
    // Must run before read_skip_entry() replaces block_, because the widths of the block being
    // left give the distance to the next one.
    byte_offset_ += (uint64_t{block_.doc_bits} + block_.freq_bits) * kFourLaneBytesPerBit;
    position_offset_ += block_.freq_sum;
  } else {
    remaining_docs_ = 0;
    byte_offset_ = std::numeric_limits<uint64_t>::max();
  }
  last_doc_in_prev_block_ = last_doc_in_block_;
  if (remaining_docs_ >= kPostingsBlockLen) {
    Status read = read_skip_entry();
    if (!read.ok()) {
      finish();
      return read;
    }
    return ok_status();
  }
  last_doc_in_block_ = END_OF_DOCS;
  block_ = BlockDescriptor{};
  block_.doc_count = remaining_docs_;
  return ok_status();
}

bool SkipListReader::seek(DocId target) {
  // The error dropped in the loop is not reported here; the caller only sees the reader past the
  // end.
  const bool moved = last_doc_in_block_ < target;
  while (last_doc_in_block_ < target) (void)advance();  // a failed entry ends at END_OF_DOCS
  return moved;
}

void SkipListReader::finish() {
  remaining_docs_ = 0;
  byte_offset_ = std::numeric_limits<uint64_t>::max();
  last_doc_in_block_ = END_OF_DOCS;
  block_ = BlockDescriptor{};
}

}  // namespace trovex
