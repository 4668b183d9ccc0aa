// SegmentPostings: the document iterator over one term's postings in one segment, with the
// current document's term frequency and positions. It stands on the first document when made
// (END_OF_DOCS for none) and only moves forward; exhausted, it stays on END_OF_DOCS. seek()
// skips whole blocks through the skip list and finds the document inside the block with a
// fixed seven-step search. A block that fails its checks while iterating ends the iterator and
// leaves the error in status(). One owner on one thread; the bytes are shared and immutable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "trovex-common/file_slice.h"
#include "trovex-common/result.h"
#include "trovex/core/doc_set.h"
#include "trovex/positions/position_decoder.h"
#include "trovex/postings/block_segment_postings.h"
#include "trovex/postings/dense_term_cache.h"
#include "trovex/schema/field_options.h"
#include "trovex/termdict/term_info.h"

namespace trovex {

// What a field's postings reader holds for opening its terms' postings.
struct FieldPostingsData {
  FileSlice postings = FileSlice::empty();   // the `.idx` section after its u64 token total
  FileSlice positions = FileSlice::empty();  // the `.pos` section
  RecordLevel record_level = RecordLevel::Basic;  // from the field's indexing options
  DocId max_doc = 0;  // the segment's: every document of every term lies below it
  // The u64 token total that precedes `postings`: no term has more positions in the field, so a
  // damaged frequency cannot size a positions read beyond it.
  uint64_t total_num_tokens = 0;
};

class SegmentPostings final : public DocIterator {
 public:
  // `positions_limit`: the most positions the term can have (the field's token total).
  SegmentPostings(BlockSegmentPostings block_postings, std::optional<PositionDecoder> positions,
                  uint64_t positions_limit)
      : block_postings_(std::move(block_postings)), positions_(std::move(positions)), positions_limit_(positions_limit) {}

  // Postings of no documents (a term absent from the segment): doc() is END_OF_DOCS, doc_freq 0.
  SegmentPostings() : block_postings_(BlockSegmentPostings::empty()) {}
  static SegmentPostings empty() { return SegmentPostings(); }

  // segment_postings_for_term into these postings, whatever they held before, without moving
  // their buffers: the same errors; after an error they are the empty postings. `positions`, when
  // given, is the term's decoder as term_positions opened it, copied rather than opened again.
  Status open_in_place(const FieldPostingsData& field, const TermInfo& term_info, RecordLevel requested,
                       const PositionDecoder* positions = nullptr);

  // Inline for the common steps (within the block, or already there); the rest out of line.
  DocId advance() override {
    if (cur_ < kPostingsBlockLen - 1) return block_postings_.doc(++cur_);
    return advance_block();
  }
  // The first document >= target from the current one on (the current one when it qualifies).
  // REQUIRES: target <= END_OF_DOCS.
  DocId seek(DocId target) override {
    const DocId current = block_postings_.doc(cur_);
    if (current >= target) return current;
    // Dense lists mostly seek the next document.
    if (cur_ < kPostingsBlockLen - 1 && block_postings_.block_loaded() && block_postings_.doc(cur_ + 1) >= target) {
      return block_postings_.doc(++cur_);
    }
    return seek_forward(target);
  }
  // Up to 64 documents from the current one on; the iterator then stands on the first one not
  // written.
  size_t fill_batch(DocBatch& buffer) override;
  DocId doc() const override { return block_postings_.doc(cur_); }
  // The term's document frequency, deleted documents included.
  uint32_t estimated_len() const override { return block_postings_.doc_freq(); }
  // Documents from the current one on whose bit is set in `alive` (which covers max_doc).
  uint32_t count(const StoredBitset& alive) override;
  uint32_t count_all() override;

  // The term's frequency in the current document; 1 when frequencies are not read.
  uint32_t term_freq() const { return block_postings_.freq(cur_); }
  uint32_t doc_freq() const { return block_postings_.doc_freq(); }
  bool has_positions() const { return positions_.has_value(); }

  // Appends the current document's positions, ascending, each plus `offset` (mod 2^32).
  // Without positions nothing is appended. DataCorruption (nothing appended) when the term's
  // positions, or the field's token total, hold fewer values than the frequencies say. Callers
  // clear `out` first when they
  // want this document's positions only.
  Status positions_with_offset(uint32_t offset, std::vector<uint32_t>& out);
  // The same written to out[0..term_freq()), which has room for kPositionWriteSlack more values
  // that may be overwritten; nothing is written without positions. False on damaged positions, the
  // error then in `error` unless it already holds one (a bool rather than a Status: this runs
  // for every document a phrase tests).
  bool positions_with_offset(uint32_t offset, uint32_t* out, Status& error);
  // Whether room for term_freq() positions may be made before they are read: a damaged frequency
  // must not size a list beyond what the positions hold. Small counts always may; a larger one only
  // when it lies within the term's positions, the DataCorruption otherwise in `error` unless it
  // already holds one.
  bool may_size_positions(Status& error) {
    return term_freq() <= kPositionsSizedUnchecked || positions_fit(error);
  }
  Status positions(std::vector<uint32_t>& out) { return positions_with_offset(0, out); }

  // Seeks through `bits`, which hold exactly these postings' documents (a dense term built from
  // them): a seek far past the current entry that leaves the block finds its document in the bits
  // and the document's entry by counting them, and decodes the block's frequencies only. Near
  // seeks, the tail, and an entry the count would put outside its block decode the block as
  // usual. REQUIRES: `bits` outlives these postings or the next open_in_place.
  void walk_by_bits(const DenseTerm* bits) { bits_ = bits; }

  // The blocks below, for the query side's block-max bounds and block skipping.
  BlockSegmentPostings& block_postings() { return block_postings_; }
  const BlockSegmentPostings& block_postings() const { return block_postings_; }
  // Index of the current document in the decoded block.
  uint32_t block_cursor() const { return cur_; }
  // OK unless a damaged block ended the iteration early.
  const Status& status() const override { return block_postings_.status(); }

 private:
  DocId advance_block();
  // seek() once the current document is below target.
  DocId seek_forward(DocId target);
  // seek_forward through the bits into a full block; false where the block must be decoded.
  bool seek_by_bits(DocId target, DocId& found);
  static constexpr uint32_t kPositionsSizedUnchecked = 4096;
  bool positions_fit(Status& error);
  // Whether all term_freq() positions of the current document lie within the term's positions and
  // the field's token total (width-0 blocks give 128 values from no bytes, so the total bounds them
  // too); `stream_index` then tells where they begin in the term's stream.
  bool positions_start(uint64_t& stream_index);
  // How many of the bits' documents lie below d, counting on from the last count (seeks go forward).
  uint64_t bits_below(DocId d);

  BlockSegmentPostings block_postings_;
  std::optional<PositionDecoder> positions_;
  uint64_t positions_limit_ = 0;
  uint32_t cur_ = 0;
  // Where each entry's positions begin within the block that leaves prefix_block_ documents from
  // its start on (the sum of the frequencies before it): summed once for the block, as a phrase
  // reads the positions of most of its documents.
  uint64_t prefix_block_ = UINT64_MAX;
  std::array<uint64_t, kPostingsBlockLen> freq_starts_;
  // walk_by_bits: while by_bits_, the current document is entry bits_index_ of a block left
  // undecoded (the block's last slot answers doc() and term_freq(), so cur_ is that slot) whose
  // frequencies bits_freqs_ holds.
  const DenseTerm* bits_ = nullptr;
  size_t bits_word_ = 0;        // the bits' words below it hold bits_counted_ documents
  uint64_t bits_counted_ = 0;
  bool by_bits_ = false;
  uint32_t bits_index_ = 0;
  uint64_t bits_ordinal_ = 0;  // how many of the bits' documents lie below the current one
  uint64_t bits_freqs_block_ = UINT64_MAX;  // the remaining_docs() of the block bits_freqs_ holds
  BlockSegmentPostings::Buffer bits_freqs_;
};

// Opens a term's postings at the lower of `requested` and the field's level, on its first
// document, with a PositionDecoder only at WithFreqsAndPositions. DataCorruption with
// "assertion failed: start <= orig_range.end", "assertion failed: end >= start" or "assertion
// failed: end <= orig_range.end" when a span lies outside the field's data; otherwise the errors
// of BlockSegmentPostings::open and PositionDecoder::open.
Result<SegmentPostings> segment_postings_for_term(const FieldPostingsData& field, const TermInfo& term_info,
                                                  RecordLevel requested);
// The term's positions as segment_postings_for_term opens them at WithFreqsAndPositions, and its
// errors: for a reader that keeps them for many openings.
Result<PositionDecoder> term_positions(const FieldPostingsData& field, const TermInfo& term_info);
// The term's blocks without positions, read at `requested` (Basic decodes documents only).
Result<BlockSegmentPostings> block_postings_for_term(const FieldPostingsData& field, const TermInfo& term_info,
                                                     RecordLevel requested);

inline Status segment_postings_positions_with_offset(SegmentPostings& postings, uint32_t offset,
                                                     std::vector<uint32_t>& out) {
  return postings.positions_with_offset(offset, out);
}

// A phrase term's postings with the offset its positions are read with.
struct PostingsWithOffset {
  uint32_t offset = 0;
  SegmentPostings postings;
};

// Each (offset, postings) in order becomes postings read with offset max_offset - offset
// (mod 2^32), so every term of one phrase occurrence reads the same position. `max_offset` is the
// largest offset among the terms.
std::vector<PostingsWithOffset> phrase_postings_with_offsets(std::vector<std::pair<uint32_t, SegmentPostings>> terms,
                                                             uint32_t max_offset);

}  // namespace trovex
