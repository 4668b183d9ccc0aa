// BlockSegmentPostings: a term's postings one block of up to 128 documents at a time, with the
// skip list that moves between blocks without decoding them. Opening reads the term's bytes,
// checks the first skip entry against the postings bytes and decodes the first block; each later
// entry is checked when the postings move onto it, with the same errors; a block is
// decoded at most once and only when asked (decode_block). Decoding checks what only the decoded
// values show (documents ascending and below max_doc, a full block ending on its skip entry's
// document); a block that fails puts the postings at their end with status() holding the error.
// One owner on one thread; the byte buffers are shared and immutable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "trovex-common/file_slice.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex/core/doc_set.h"
#include "trovex/postings/postings_format.h"
#include "trovex/postings/skip_list.h"
#include "trovex/schema/field_options.h"

namespace trovex {

// What the reader does with frequencies: the postings hold none (Ignore), hold them but the
// caller does not want them (Skip: stepped over, never decoded), or they are decoded (Read).
enum class FreqMode : uint8_t { Ignore = 0, Skip = 1, Read = 2 };

// The lower of two record levels.
RecordLevel min_record_level(RecordLevel a, RecordLevel b);

// (skip data, postings bytes) of a term's bytes: no skip data below 128 documents; otherwise a
// VInt length and that many bytes. InvalidData "Reach end of buffer while reading VInt" for an
// unterminated length; DataCorruption "mid > len" when the length exceeds the bytes after it.
Result<std::pair<std::optional<OwnedBytes>, OwnedBytes>> split_skip_data(uint32_t doc_freq, const OwnedBytes& term_bytes);

class BlockSegmentPostings {
 public:
  using Buffer = std::array<uint32_t, kPostingsBlockLen>;

  // The postings of `doc_freq` documents in `slice` (the term's postings span), written at
  // `field_level`, read at `requested_level`, with the first block decoded. Every document must
  // be below `max_doc` (the segment's). Answers the slice's read error, split_skip_data's errors,
  // or DataCorruption for a first skip entry that is cut short, has a bit width above 32, points
  // past the postings bytes or reaches max_doc. A damaged first block is reported here too; later
  // entries and blocks report the same errors through status() when reached.
  static Result<BlockSegmentPostings> open(uint32_t doc_freq, const FileSlice& slice, RecordLevel field_level,
                                           RecordLevel requested_level, DocId max_doc);
  // Back to the empty postings' state, in place.
  void clear();
  // open() into these postings, whatever they held before, without moving the buffers: the same
  // checks and errors; after an error they are the empty postings.
  Status open_in_place(uint32_t doc_freq, const FileSlice& slice, RecordLevel field_level,
                       RecordLevel requested_level, DocId max_doc);
  // No documents: an empty decoded block, the skip list past the end, FreqMode Ignore.
  static BlockSegmentPostings empty();

  // Decodes the current block unless already decoded.
  void decode_block();
  // The current full block's frequencies into `out` without decoding its documents (all 1 unless
  // FreqMode is Read). False for the tail, or for a block cut short, which ends the postings with
  // the error as decode_block would.
  bool decode_freqs_only(Buffer& out);
  // Stands on one entry of the current block without decoding it, for a reader that knows the
  // entry from elsewhere: the last slot reads `doc` and `freq` until the block is decoded or left.
  void set_last_entry(DocId doc, uint32_t freq) {
    docs_[kPostingsBlockLen - 1] = doc;
    freqs_[kPostingsBlockLen - 1] = freq;
    block_loaded_ = false;
  }
  // Moves to the next block and decodes it. Past the last block the block is empty, repeatedly.
  void advance();
  // Moves the skip list to the first block whose last document is >= target, without decoding
  // it (decode_block does that on demand). REQUIRES: target <= END_OF_DOCS.
  void shallow_seek(DocId target);

  // The decoded documents of the current block (up to 128, ascending). REQUIRES: block_loaded().
  std::span<const uint32_t> docs() const { return {docs_.data(), doc_len_}; }
  DocId doc(size_t i) const { return docs_[i]; }
  // All 128 entries; those after docs() are END_OF_DOCS.
  const Buffer& doc_buffer() const { return docs_; }
  // The decoded frequencies (1 for every document unless FreqMode is Read).
  std::span<const uint32_t> freqs() const { return {freqs_.data(), freq_len_}; }
  uint32_t freq(size_t i) const { return freqs_[i]; }
  const Buffer& freq_buffer() const { return freqs_; }

  uint32_t doc_freq() const { return doc_freq_; }
  FreqMode freq_mode() const { return freq_mode_; }
  bool block_loaded() const { return block_loaded_; }
  // Whether the current block is the VInt tail (or the empty block past the end).
  bool block_is_tail() const { return skip_reader_.in_tail(); }
  const SkipListReader& skip_reader() const { return skip_reader_; }
  // The query side's block-max score of the current block; cleared on every block change.
  std::optional<float>& block_max_score_cache() { return block_max_score_cache_; }
  const std::optional<float>& block_max_score_cache() const { return block_max_score_cache_; }

  // OK unless a block failed its checks; the postings then stand at their end for good.
  const Status& status() const { return status_; }

 private:
  BlockSegmentPostings(SkipListReader skip_reader, OwnedBytes postings, uint32_t doc_freq, FreqMode freq_mode,
                       DocId doc_limit);
  // open_in_place without putting the postings back to empty on an error.
  Status reopen(uint32_t doc_freq, const FileSlice& slice, RecordLevel field_level, RecordLevel requested_level,
                DocId max_doc);
  // Checks the skip list's current entry (or the tail's start) against the postings bytes.
  static Status check_entry(const SkipListReader& skip, bool first_entry, uint64_t postings_len, DocId doc_limit);
  // Moves the skip list to its next entry and checks it; a damaged entry ends the postings with
  // the error in status() and answers false.
  bool advance_skip_entry();
  Status decode_packed(const BlockDescriptor& block);
  // A packed block's frequencies from their bytes (four_lane_block_bytes(freq_bits) of them).
  static void unpack_freqs(const uint8_t* bytes, const BlockDescriptor& block, Buffer& out);
  Status decode_tail(uint32_t doc_count);
  // decode_tail for a tail that passes every check, read from the bytes directly; false when any
  // check or read would fail (what it wrote is then written again or reset).
  bool decode_tail_in_place(uint32_t doc_count);
  void fail(EngineError error);
  // True while the current block holds the term's first document.
  bool first_block() const { return skip_reader_.remaining_docs() == doc_freq_; }
  void block_changed() {
    block_max_score_cache_.reset();
    block_loaded_ = false;
  }

  std::optional<float> block_max_score_cache_;
  Buffer docs_;
  uint32_t doc_len_ = 0;
  Buffer freqs_;
  uint32_t freq_len_ = 0;
  SkipListReader skip_reader_;
  OwnedBytes postings_;
  uint32_t doc_freq_ = 0;
  bool block_loaded_ = false;
  FreqMode freq_mode_ = FreqMode::Ignore;
  DocId doc_limit_ = END_OF_DOCS;  // every document is below it
  Status status_;
};

}  // namespace trovex
