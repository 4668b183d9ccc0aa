/*
 * Decodes a stream of bit-packed blocks and a VInt tail on demand. open() validates the layout
 * once, and the later reads index the bytes relying on that. A read goes through for_each_run,
 * which moves the anchor to the block holding the first value, loads blocks as needed and hands
 * out runs; callers copy or sum them. The anchor and the buffered block are separate state: a read
 * that spans blocks leaves the buffer ahead of the anchor.
 */
#include "trovex/positions/position_decoder.h"

#include <algorithm>
#include <limits>

#include "trovex-common/byte_reader.h"
#include "trovex-common/vint_format.h"
#include "trovex/postings/four_lane_block.h"

namespace trovex {
namespace {

EngineError corrupt(std::string comment) { return EngineError::data_corruption(std::move(comment)); }

}  // namespace

// The tail's VInts as vint_read_u64 reads them, at most 128, into `out` when given, without a
// result per value: false when one is cut short or does not fit in 32 bits.
bool PositionDecoder::read_tail(std::span<const uint8_t> bytes, uint32_t* out, uint32_t& len) {
  len = 0;
  size_t at = 0;
  while (at < bytes.size() && len < kPositionBlockLen) {
    uint64_t value = 0;
    size_t i = 0;
    while (true) {
      if (at + i == bytes.size()) return false;
      const uint8_t b = bytes[at + i];
      const size_t shift = kVIntGroupBits * i;
      // Shifting a 64-bit value by 64 or more is undefined, so groups that far up are consumed
      // without being added.
      if (shift < 64) value |= static_cast<uint64_t>(b & kVIntGroupMask) << shift;
      ++i;
      if ((b & kVIntStopBit) != 0) break;
    }
    if (value > std::numeric_limits<uint32_t>::max()) return false;
    if (out != nullptr) out[len] = static_cast<uint32_t>(value);
    ++len;
    at += i;
  }
  return true;
}

Result<PositionDecoder> PositionDecoder::open(OwnedBytes bytes) {
  ByteReader reader(bytes);
  TROVEX_ASSIGN_OR_RETURN(const uint64_t num_blocks, reader.read_vint_u64());
  // Each block needs a width byte, so a count above the bytes left is refused before anything is
  // read for it.
  if (num_blocks > reader.remaining()) return corrupt("mid > len");
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes widths, reader.read_owned(num_blocks));
  uint64_t block_bytes = 0;
  for (const uint8_t width : widths.as_span()) {
    if (width > kMaxBlockBitWidth) return corrupt("positions block bit width above 32");
    // Widths 3 and 18 add 48 + 288 = 336 bytes, which is then also where the tail begins.
    block_bytes += four_lane_block_bytes(width);
  }
  if (block_bytes > reader.remaining()) return corrupt("positions blocks lie beyond the positions bytes");
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes blocks, reader.read_owned(reader.remaining()));

  // `blocks` is copied rather than moved because the tail check below still reads it.
  PositionDecoder decoder(std::move(widths), blocks, 0);
  decoder.tail_byte_ = block_bytes;
  // The tail is checked here and decoded when its values are first read.
  if (!read_tail(blocks.as_span().subspan(block_bytes), nullptr, decoder.tail_len_)) {
    // The checked reader tells what is wrong.
    ByteReader tail(blocks.slice(block_bytes, blocks.len()));
    for (uint32_t k = 0; !tail.at_end() && k < kPositionBlockLen; ++k) {
      auto value = tail.read_vint_u64();
      if (!value.ok()) return corrupt("positions tail: " + value.error().display());
      if (*value > std::numeric_limits<uint32_t>::max()) return corrupt("positions value does not fit in 32 bits");
    }
    return corrupt("positions tail");
  }
  decoder.num_values_ = num_blocks * kPositionBlockLen + decoder.tail_len_;
  return decoder;
}

// A block's byte offset is the sum of the sizes before it, so going back means starting again from
// zero.
void PositionDecoder::rewind() {
  anchor_block_ = 0;
  anchor_byte_ = 0;
  anchor_offset_ = 0;
  block_offset_ = kNoPositionBlock;
}

void PositionDecoder::skip_blocks(uint64_t count) {
  // The tail has no width byte, so the anchor stops there at the latest: with two blocks and the
  // anchor on block 1, a count of 5 becomes 1.
  count = std::min(count, widths_.len() - std::min(anchor_block_, widths_.len()));
  for (uint64_t k = 0; k < count; ++k) {
    anchor_byte_ += four_lane_block_bytes(widths_.data()[anchor_block_]);
    ++anchor_block_;
    anchor_offset_ += kPositionBlockLen;
  }
}

void PositionDecoder::load_block(uint64_t block_index, uint64_t byte_offset) {
  if (block_index < widths_.len()) {
    // open() checked that every block lies within blocks_.
    four_lane_unpack(blocks_.data() + byte_offset, widths_.data()[block_index], buffer_.data());
    buffer_len_ = kPositionBlockLen;
  } else {
    // open() checked the tail.
    uint32_t len = 0;
    read_tail(blocks_.as_span().subspan(tail_byte_), buffer_.data(), len);
    buffer_len_ = len;
  }
}

template <typename Sink>
Status PositionDecoder::for_each_run(uint64_t stream_index, uint64_t wanted, Sink&& sink) {
  // Subtracting after the first test avoids `stream_index + wanted`, which could wrap. Refusing
  // here leaves the anchor and buffer as they were.
  if (stream_index > num_values_ || wanted > num_values_ - stream_index) {
    return corrupt("positions read past the term's positions");
  }
  if (wanted == 0) return ok_status();
  if (stream_index < anchor_offset_) rewind();
  // One unsigned comparison covers an index on either side of the buffered block: index 10 with
  // block 128 buffered wraps to a huge value and reloads.
  if (stream_index - block_offset_ >= kPositionBlockLen) {  // not buffered (wraps when nothing is)
    skip_blocks((stream_index - anchor_offset_) / kPositionBlockLen);
    load_block(anchor_block_, anchor_byte_);
    block_offset_ = anchor_offset_;
  } else {
    // The buffer can be ahead after a read across blocks, so the anchor catches up without
    // decoding again. This also restores the equal offsets that running_sum_in_block requires.
    skip_blocks((block_offset_ - anchor_offset_) / kPositionBlockLen);
  }

  uint64_t start = stream_index % kPositionBlockLen;
  uint64_t written = 0;
  uint64_t block_index = anchor_block_;
  uint64_t byte_offset = anchor_byte_;
  // Values beyond the buffered block come from the following ones; the anchor stays put.
  while (kPositionBlockLen - start < wanted - written) {
    // Asking for 20 values from index 120 gives a run of 8 here; the next block supplies the other
    // 12.
    const uint64_t available = kPositionBlockLen - start;
    sink(buffer_.data() + start, available);
    written += available;
    // The range check guarantees more values after this block, so it is a full one and has a
    // width.
    byte_offset += four_lane_block_bytes(widths_.data()[block_index]);
    ++block_index;
    load_block(block_index, byte_offset);
    block_offset_ = anchor_offset_ + (block_index - anchor_block_) * kPositionBlockLen;
    start = 0;
  }
  // A request that ends exactly at a block's end finishes here, without loading the block after
  // it.
  sink(buffer_.data() + start, wanted - written);
  return ok_status();
}

Status PositionDecoder::read(uint64_t stream_index, std::span<uint32_t> out) {
  uint32_t* into = out.data();
  return for_each_run(stream_index, out.size(), [&](const uint32_t* values, uint64_t n) {
    std::copy_n(values, n, into);
    into += n;
  });
}

Status PositionDecoder::append_running_sum(uint64_t stream_index, uint32_t count, uint32_t start,
                                           std::vector<uint32_t>& out) {
  // Checked before the resize, so a refused `count` neither allocates nor changes `out`.
  if (stream_index > num_values_ || count > num_values_ - stream_index) {
    return corrupt("positions read past the term's positions");
  }
  const size_t before = out.size();
  // Summing in groups of eight can write 7 values too many: a count of 9 fills 16 slots. The
  // second resize drops them.
  out.resize(before + count + kPositionWriteSlack);
  Status read = running_sum_into(stream_index, count, start, out.data() + before);
  out.resize(before + count);
  return read;
}

Status PositionDecoder::running_sum_across_blocks(uint64_t stream_index, uint32_t count, uint32_t start,
                                                  uint32_t* out) {
  // Lives outside the callback so that the sum carries over from one run to the next.
  uint32_t position = start;
  return for_each_run(stream_index, count, [&](const uint32_t* values, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) {
      position += values[k];
      *out++ = position;
    }
  });
}

}  // namespace trovex
