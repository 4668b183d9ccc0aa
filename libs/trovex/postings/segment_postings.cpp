/*
 * Opens a term's postings from its dictionary entry and walks them forward by document, frequency
 * and position. A seek looks in the decoded block first, then tries the term's bit set if there is
 * one, and otherwise moves the skip list and decodes a block. In the bit set walk only frequencies
 * are decoded: the current document is written into the last buffer entry, and by_bits_ tells the
 * position reads to take the real index from bits_index_. Targets must rise, since neither the
 * skip list nor the running bit count goes back.
 */
#include "trovex/postings/segment_postings.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "trovex-common/bit_count.h"
#include "trovex-common/stored_bitset.h"

namespace trovex {
namespace {

// The bit set walk parks the cursor on this entry, which then stands for the current document
// instead of the block's real last one.
constexpr uint32_t kLastInBlock = kPostingsBlockLen - 1;
constexpr uint32_t kNearWindow = 8;
// walk_by_bits decodes a block's documents when the seek entering it lands fewer than this many
// entries after the last.
constexpr uint64_t kDecodeWithin = 8;

// How many of the kNearWindow ascending documents at `docs` lie below `target`.
inline uint32_t count_below(const uint32_t* docs, DocId target) {
#if defined(__SSE2__)
  // Unsigned compare through the signed one: both sides with the top bit flipped.
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  const __m128i t = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(target)), bias);
  const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(docs)), bias);
  const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(docs + 4)), bias);
  // One bit per document, set when it is below the target: for 2, 4, 7, 9 and later ones with
  // target 9 the mask is 0b111, and the lowest clear bit gives 3.
  const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(a, t))) |
                   _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(b, t))) << 4;
  // The set bits are the low ones (the documents ascend); bit 8 stops the count at the window.
  return static_cast<uint32_t>(std::countr_zero(static_cast<unsigned>(~mask)));
#else
  uint32_t below = 0;
  for (uint32_t k = 0; k < kNearWindow; ++k) below += docs[k] < target ? 1 : 0;
  return below;
#endif
}

// The span checks of a sub-slice, answered as corruption rather than a stop: spans come from the
// term dictionary's bytes.
Status check_span(const ByteRange& span, uint64_t data_len, const char* what) {
  const char* failed = nullptr;
  // The first failed test names the error. An empty span at the very end passes, as start and end
  // may both equal data_len.
  if (span.start > data_len) {
    failed = "assertion failed: start <= orig_range.end";
  } else if (span.end < span.start) {
    failed = "assertion failed: end >= start";
  } else if (span.end > data_len) {
    failed = "assertion failed: end <= orig_range.end";
  }
  if (failed == nullptr) return ok_status();
  return EngineError::data_corruption(std::string(what) + ": " + failed);
}

Result<BlockSegmentPostings> open_blocks(const FieldPostingsData& field, const TermInfo& term_info,
                                         RecordLevel requested) {
  TROVEX_RETURN_IF_ERROR(check_span(term_info.postings_span, field.postings.len(), "term postings span"));
  const FileSlice slice = field.postings.slice(term_info.postings_span.start, term_info.postings_span.end);
  return BlockSegmentPostings::open(term_info.doc_freq, slice, field.record_level, requested, field.max_doc);
}

}  // namespace

Result<PositionDecoder> term_positions(const FieldPostingsData& field, const TermInfo& term_info) {
  TROVEX_RETURN_IF_ERROR(check_span(term_info.positions_span, field.positions.len(), "term positions span"));
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes bytes,
                          field.positions.read_range(term_info.positions_span.start, term_info.positions_span.end));
  return PositionDecoder::open(std::move(bytes));
}

Status SegmentPostings::open_in_place(const FieldPostingsData& field, const TermInfo& term_info,
                                      RecordLevel requested, const PositionDecoder* positions) {
  // All walking state is reset first, so the object can be opened again for another term.
  // UINT64_MAX marks the two per-block caches as belonging to no block.
  positions_.reset();
  positions_limit_ = 0;
  cur_ = 0;
  prefix_block_ = UINT64_MAX;
  bits_ = nullptr;
  bits_word_ = 0;
  bits_counted_ = 0;
  by_bits_ = false;
  bits_freqs_block_ = UINT64_MAX;
  // The lower of the two levels decides, so positions are opened only when they are both requested
  // and recorded by the field.
  const RecordLevel level = min_record_level(requested, field.record_level);
  Status opened = check_span(term_info.postings_span, field.postings.len(), "term postings span");
  if (opened.ok()) {
    const FileSlice slice = field.postings.slice(term_info.postings_span.start, term_info.postings_span.end);
    opened = block_postings_.open_in_place(term_info.doc_freq, slice, field.record_level, level, field.max_doc);
  }
  if (opened.ok() && level == RecordLevel::WithFreqsAndPositions) {
    if (positions != nullptr) {
      // A decoder handed in by the caller spares reading and opening the positions again.
      positions_.emplace(*positions);
    } else if (Result<PositionDecoder> decoder = term_positions(field, term_info); !decoder.ok()) {
      opened = std::move(decoder).error();
    } else {
      positions_.emplace(std::move(decoder).value());
    }
  }
  if (!opened.ok()) {
    // A failed open drops both parts, so no postings remain without the positions that were asked
    // for.
    block_postings_.clear();
    positions_.reset();
    return opened;
  }
  positions_limit_ = field.total_num_tokens;
  return ok_status();
}

Result<SegmentPostings> segment_postings_for_term(const FieldPostingsData& field, const TermInfo& term_info,
                                                  RecordLevel requested) {
  SegmentPostings postings;
  TROVEX_RETURN_IF_ERROR(postings.open_in_place(field, term_info, requested));
  return postings;
}

Result<BlockSegmentPostings> block_postings_for_term(const FieldPostingsData& field, const TermInfo& term_info,
                                                     RecordLevel requested) {
  return open_blocks(field, term_info, requested);
}

DocId SegmentPostings::advance_block() {
  if (bits_ != nullptr) {
    const DocId current = block_postings_.doc(cur_);
    if (current != END_OF_DOCS) return seek_forward(current + 1);
  }
  cur_ = 0;
  by_bits_ = false;
  block_postings_.advance();
  return block_postings_.doc(cur_);
}

DocId SegmentPostings::seek_forward(DocId target) {
  const auto& docs = block_postings_.doc_buffer();
  if (block_postings_.block_loaded() && block_postings_.skip_reader().last_doc_in_block() >= target) {
    // Within the decoded block. Dense lists (filters that most documents hold, common words) mostly
    // seek a few entries ahead: look at the next eight first, without the skip list, counting
    // those below the target at once rather than stopping at a branch that guesses wrong.
    if (cur_ + kNearWindow <= kLastInBlock) {
      // Reads entries cur_ + 1 to cur_ + 8, which the test above keeps inside the buffer. The
      // current entry is not compared, so target must lie beyond the current document.
      const uint32_t below = count_below(&docs[cur_ + 1], target);
      if (below < kNearWindow) {
        // With cur_ at 10 and three entries below the target, 11 to 13 are passed and the cursor
        // lands on 14.
        cur_ += 1 + below;
        by_bits_ = false;
        return docs[cur_];
      }
    }
  } else {
    // A refusal is no error: cur_ is untouched and the block is decoded below instead.
    if (DocId found; bits_ != nullptr && seek_by_bits(target, found)) return found;
    by_bits_ = false;
    block_postings_.shallow_seek(target);
    block_postings_.decode_block();
  }
  // The END_OF_DOCS padding keeps the whole buffer sorted, so a fixed search over all 128 entries
  // is exact and has no data-dependent loop.
  uint32_t at = docs[63] < target ? 64 : 0;
  // Each step skips entries known to be below the target. If the answer is entry 100, at goes 64,
  // 96, 100 and then stays; the steps add up to at most 127, so no read leaves the buffer.
  for (uint32_t step : {32u, 16u, 8u, 4u, 2u}) {
    if (docs[at + step - 1] < target) at += step;
  }
  if (docs[at] < target) at += 1;
  cur_ = at;
  by_bits_ = false;
  return docs[at];
}

bool SegmentPostings::seek_by_bits(DocId target, DocId& found) {
  const DocId d = bits_->next_from(target);
  if (d == END_OF_DOCS) return false;
  if (by_bits_ && d <= block_postings_.skip_reader().last_doc_in_block()) {
    // Still in the block, whose frequencies are at hand.
    const uint64_t below = bits_below(d);
    // The index moves by as many documents as the bit set holds in between: from index 5 at
    // ordinal 261 to a document with 264 below it gives index 8.
    const uint64_t index = bits_index_ + (below - bits_ordinal_);
    // Bits and postings that disagree could point past the block, so the decoding path takes over.
    if (index >= kPostingsBlockLen) return false;
    bits_index_ = static_cast<uint32_t>(index);
    bits_ordinal_ = below;
    block_postings_.set_last_entry(d, bits_freqs_[bits_index_]);
    found = d;
    return true;
  }
  const SkipListReader& skip = block_postings_.skip_reader();
  const uint64_t doc_freq = block_postings_.doc_freq();
  const DocId current = block_postings_.doc(cur_);
  // Documents before the block plus the place in it: with doc_freq 1000, 744 remaining and cur_
  // 10, the current one has 256 + 10 = 266 before it.
  const uint64_t current_below = by_bits_ ? bits_ordinal_ : doc_freq - skip.remaining_docs() + cur_;
  const uint64_t below = bits_below(d);
  // Seeks this close together find most of a block's documents: decoding it costs less then.
  if (current != END_OF_DOCS && below < current_below + kDecodeWithin) return false;
  block_postings_.shallow_seek(d);
  // The tail is VInt coded rather than a packed block, so it is left to the decoding path.
  if (!block_postings_.status().ok() || block_postings_.block_is_tail()) return false;
  const uint64_t first = doc_freq - skip.remaining_docs();
  if (below < first || below - first >= kPostingsBlockLen) return false;
  // Frequencies are unpacked once per block and kept for later seeks into it; the remaining
  // document count serves as the block's key.
  if (bits_freqs_block_ != skip.remaining_docs()) {
    if (!block_postings_.decode_freqs_only(bits_freqs_)) return false;
    bits_freqs_block_ = skip.remaining_docs();
  }
  bits_index_ = static_cast<uint32_t>(below - first);
  bits_ordinal_ = below;
  block_postings_.set_last_entry(d, bits_freqs_[bits_index_]);
  cur_ = kLastInBlock;
  by_bits_ = true;
  found = d;
  return true;
}

// Counts the term's documents before d, which is d's ordinal in the postings. Whole words are
// added to a running total that only grows, so d must not fall in an earlier word than a previous
// call's. For d = 130, words 0 and 1 count in full and the mask keeps bits 0 and 1 of word 2.
uint64_t SegmentPostings::bits_below(DocId d) {
  const size_t word = d >> 6;
  while (bits_word_ < word) bits_counted_ += count_ones(bits_->words[bits_word_++]);
  return bits_counted_ + count_ones(bits_->words[word] & ((uint64_t{1} << (d & 63)) - 1));
}

// The current document goes in first, and the iterator ends on the first one not handed out. A
// batch shorter than kDocBatchSize therefore means the postings are finished.
size_t SegmentPostings::fill_batch(DocBatch& buffer) {
  size_t filled = 0;
  while (true) {
    const DocId current = doc();
    if (current == END_OF_DOCS || filled == kDocBatchSize) return filled;
    buffer[filled++] = current;
    advance();
  }
}

uint32_t SegmentPostings::count(const StoredBitset& alive) {
  uint32_t alive_docs = 0;
  for (DocId current = doc(); current != END_OF_DOCS; current = advance()) {
    alive_docs += alive.contains(current) ? 1 : 0;
  }
  return alive_docs;
}

// Counts from the current document on and uses the iterator up, so a second call gives 0.
uint32_t SegmentPostings::count_all() {
  uint32_t docs = 0;
  for (DocId current = doc(); current != END_OF_DOCS; current = advance()) ++docs;
  return docs;
}

Status SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) {
  // Without positions the call succeeds and leaves out as it was.
  if (!positions_) return ok_status();
  Status read;
  if (!may_size_positions(read)) return read;
  const size_t before = out.size();
  // Appends behind what out already holds. The slack gives the decoder room to write past the last
  // position and is trimmed off below; after a failure the old length is restored.
  out.resize(before + term_freq() + kPositionWriteSlack);
  const bool ok = positions_with_offset(offset, out.data() + before, read);
  out.resize(ok ? before + term_freq() : before);
  return read;
}

// Inlined into the read, which runs for every document a phrase tests.
[[gnu::always_inline]] inline bool SegmentPostings::positions_start(uint64_t& stream_index) {
  const auto& freqs = by_bits_ ? bits_freqs_ : block_postings_.freq_buffer();
  const uint32_t index = by_bits_ ? bits_index_ : cur_;
  const uint64_t block_start = block_postings_.skip_reader().position_offset();
  // The documents left from the block on tell the blocks apart, damaged frequencies or not.
  const uint64_t block = block_postings_.skip_reader().remaining_docs();
  if (block != prefix_block_) {
    prefix_block_ = block;
    uint64_t sum = 0;
    for (uint32_t k = 0; k < kPostingsBlockLen; ++k) {
      // Each entry gets the sum of those before it: frequencies 2, 1, 3 start at 0, 2, 3. In a
      // block starting at 500, entry 2 reads from 503.
      freq_starts_[k] = sum;
      sum += freqs[k];
    }
  }
  stream_index = block_start + freq_starts_[index];
  const uint64_t limit = std::min(positions_->num_values(), positions_limit_);
  // Subtracting after the first test avoids an overflowing sum. With limit 505, a start of 503
  // leaves room for 2 positions, so a frequency of 3 fails.
  return stream_index <= limit && freqs[index] <= limit - stream_index;
}

namespace {

bool positions_past_the_end(Status& error) {
  // The first error is kept, so a caller may pass one Status through many reads.
  if (error.ok()) error = EngineError::data_corruption("positions read past the term's positions");
  return false;
}

}  // namespace

bool SegmentPostings::positions_fit(Status& error) {
  uint64_t stream_index = 0;
  return !positions_ || positions_start(stream_index) || positions_past_the_end(error);
}

// The caller's out needs room for term_freq() values plus kPositionWriteSlack.
bool SegmentPostings::positions_with_offset(uint32_t offset, uint32_t* out, Status& error) {
  if (!positions_) return true;
  uint64_t stream_index = 0;
  if (!positions_start(stream_index)) return positions_past_the_end(error);
  const uint32_t count = term_freq();
  // False here only means the quick path does not apply; the general read below decides whether
  // there is an error.
  if (positions_->running_sum_in_block(stream_index, count, offset, out)) return true;
  Status read = positions_->running_sum_into(stream_index, count, offset, out);
  if (read.ok()) return true;
  if (error.ok()) error = std::move(read);
  return false;
}

std::vector<PostingsWithOffset> phrase_postings_with_offsets(std::vector<std::pair<uint32_t, SegmentPostings>> terms,
                                                             uint32_t max_offset) {
  std::vector<PostingsWithOffset> result;
  result.reserve(terms.size());
  for (auto& [offset, postings] : terms) {
    // Shifts each term so that a phrase match gives equal numbers: offsets 0, 1, 2 with max_offset
    // 2 become 2, 1, 0, and positions 7, 8, 9 all turn into 9. An offset above max_offset would
    // wrap around.
    result.push_back(PostingsWithOffset{max_offset - offset, std::move(postings)});
  }
  return result;
}

}  // namespace trovex
