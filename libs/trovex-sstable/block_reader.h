// BlockFrameReader: walks the framed blocks of a sorted-string table and hands out each block's
// content, decompressed with zstd when the block says so. A reader owns its block buffer and
// reuses it from block to block; it belongs to one caller. The bytes it reads are shared and
// immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex::sstable {

class BlockFrameReader {
 public:
  // REQUIRES: `bytes` begins at a block boundary.
  explicit BlockFrameReader(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  BlockFrameReader(BlockFrameReader&&) = default;
  BlockFrameReader& operator=(BlockFrameReader&&) = default;

  // Fills the buffer with the next block's content: true, false at the end of the blocks
  // (nothing left, or a block length of 0 or 1), or UnexpectedEof "failed to read block_len" /
  // "failed to read block content" for a cut block, Other with zstd's error name for a zstd
  // failure. The read offset is reset to 0 in every case.
  Result<bool> read_block();

  std::span<const uint8_t> block() const { return {buffer_.get(), static_cast<size_t>(block_len_)}; }
  uint64_t offset() const { return offset_; }
  void advance(uint64_t n) { offset_ += n; }
  bool at_block_end() const { return offset_ >= block_len_; }

 private:
  Status decompress(std::span<const uint8_t> compressed);
  void reserve(uint64_t room_bytes);

  OwnedBytes bytes_;
  uint64_t pos_ = 0;
  // Room is allocated without being zeroed: a damaged frame may claim tens of MiB it never fills.
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t capacity_ = 0;
  uint64_t block_len_ = 0;
  uint64_t offset_ = 0;
};

}  // namespace trovex::sstable
