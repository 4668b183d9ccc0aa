// PositionDecoder: reads a term's position stream (layout in positions_format.h) by stream index,
// one 128-value block at a time into its buffer. Reads normally move forward from an anchor
// block; asking for an index before the anchor rewinds to the start and skips forward again.
// Opening checks the whole layout (widths at most 32, blocks within the bytes, a complete VInt
// tail), so reads stay within the bytes; a read past the term's last value is refused.
// One owner on one thread; the bytes are shared and immutable.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex/positions/positions_format.h"
#include "trovex/postings/postings_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovex {

class PositionDecoder {
 public:
  // Over a term's positions bytes. InvalidData "Reach end of buffer while reading VInt" for an
  // unterminated block count; DataCorruption "mid > len" when fewer width bytes than blocks
  // follow, and DataCorruption for a width above 32, blocks beyond the bytes or a cut tail.
  static Result<PositionDecoder> open(OwnedBytes bytes);

  // Fills `out` with the raw stream values from index `stream_index` on. DataCorruption when the
  // stream holds fewer values (nothing is written then).
  Status read(uint64_t stream_index, std::span<uint32_t> out);
  // Appends `count` values from `stream_index` on as running sums from `start` (mod 2^32): the
  // positions of one document from its deltas, decoded straight into `out`. DataCorruption when
  // the stream holds fewer values (nothing is appended then).
  Status append_running_sum(uint64_t stream_index, uint32_t count, uint32_t start, std::vector<uint32_t>& out);
  // The same values written to out[0..count), which has room for kPositionWriteSlack more values
  // past them that may be overwritten.
  Status running_sum_into(uint64_t stream_index, uint32_t count, uint32_t start, uint32_t* out) {
    if (running_sum_in_block(stream_index, count, start, out)) return ok_status();
    return running_sum_across_blocks(stream_index, count, start, out);
  }
  // The same when the values lie in the buffered block at the anchor, as the positions of ascending
  // documents mostly do. False (nothing written) otherwise.
  bool running_sum_in_block(uint64_t stream_index, uint32_t count, uint32_t start, uint32_t* out) {
    const uint64_t in_block = stream_index - block_offset_;  // wraps when below it or nothing is buffered
    if (block_offset_ != anchor_offset_ || in_block >= buffer_len_ || count > buffer_len_ - in_block) return false;
    running_sums_by_eights(buffer_.data() + in_block, count, start, out);
    return true;
  }
  // Values in the term's stream: 128 per full block plus the tail's.
  uint64_t num_values() const { return num_values_; }
  uint64_t anchor_offset() const { return anchor_offset_; }

 private:
  PositionDecoder(OwnedBytes widths, OwnedBytes blocks, uint64_t num_values)
      : widths_(std::move(widths)), blocks_(std::move(blocks)), num_values_(num_values) {}

  static bool read_tail(std::span<const uint8_t> bytes, uint32_t* out, uint32_t& len);
  Status running_sum_across_blocks(uint64_t stream_index, uint32_t count, uint32_t start, uint32_t* out);
  void rewind();
  // Moves the anchor forward by `count` blocks.
  void skip_blocks(uint64_t count);
  // Loads block `block_index` (starting at `byte_offset` of blocks_) into the buffer; the tail
  // when no width is left for it.
  void load_block(uint64_t block_index, uint64_t byte_offset);
  // Hands `sink` the `wanted` values from `stream_index` on, as runs within the buffered blocks.
  template <typename Sink>
  Status for_each_run(uint64_t stream_index, uint64_t wanted, Sink&& sink);

  // out[k] = start + values[0] + .. + values[k] (mod 2^32) for k < count, in whole groups of
  // eight: reads and writes go on past count to the end of the group.
  static void running_sums_by_eights(const uint32_t* values, uint32_t count, uint32_t start, uint32_t* out);

  OwnedBytes widths_;      // every block's width
  OwnedBytes blocks_;      // the full blocks, then the tail
  uint64_t num_values_ = 0;
  uint64_t tail_byte_ = 0;  // where the tail begins within blocks_
  uint32_t tail_len_ = 0;

  uint64_t anchor_block_ = 0;       // index of the anchor block among the widths
  uint64_t anchor_byte_ = 0;        // its first byte within blocks_
  uint64_t anchor_offset_ = 0;      // its first stream index
  uint64_t block_offset_ = kNoPositionBlock;  // stream index of buffer_[0]
  // Room past the block for the whole groups of running_sums_by_eights.
  std::array<uint32_t, kPositionBlockLen + kPositionWriteSlack> buffer_{};
  uint32_t buffer_len_ = 0;
};

inline void PositionDecoder::running_sums_by_eights(const uint32_t* values, uint32_t count, uint32_t start,
                                                   uint32_t* out) {
#if defined(__SSE2__)
  // Each group of four: its prefix sums by two shifted adds, plus the carry of all before it,
  // which its last lane hands on.
  __m128i carry = _mm_set1_epi32(static_cast<int32_t>(start));
  const auto four = [&carry](const uint32_t* in, uint32_t* to) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    carry = _mm_shuffle_epi32(v, 0xFF);
  };
  for (uint32_t k = 0; k < count; k += 8) {
    four(values + k, out + k);
    four(values + k + 4, out + k + 4);
  }
#else
  uint32_t position = start;
  for (uint32_t k = 0; k < count; ++k) out[k] = position += values[k];
#endif
}

inline Status position_decoder_read(PositionDecoder& decoder, uint64_t stream_index, std::span<uint32_t> out) {
  return decoder.read(stream_index, out);
}

}  // namespace trovex
