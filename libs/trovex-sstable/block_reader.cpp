/*
 * Steps through length-prefixed blocks and leaves the content of the current one in a reusable
 * buffer. The read position moves only after a block was read in full, so a call after a failure
 * or an end marker meets the same bytes again.
 */
#include "trovex-sstable/block_reader.h"

// ZSTD_decompressBound sits in zstd's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>

#include "trovex-common/fatal.h"
#include "trovex-common/little_endian.h"
#include "trovex-sstable/sstable_error.h"
#include "trovex-sstable/sstable_format.h"

namespace trovex::sstable {
namespace {

EngineError zstd_error(size_t code) { return EngineError::io(IoErrorKind::Other, ZSTD_getErrorName(code)); }

}  // namespace

// Growing discards the old content, so call it before writing a block. Room is never given back.
void BlockFrameReader::reserve(uint64_t room_bytes) {
  if (room_bytes <= capacity_) return;
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(room_bytes);
  capacity_ = room_bytes;
}

Result<bool> BlockFrameReader::read_block() {
  // Cleared first, so after an error or the end block() is empty rather than showing the previous
  // block.
  block_len_ = 0;
  offset_ = 0;
  const uint64_t remaining = bytes_.len() - pos_;
  if (remaining == 0) return false;
  if (remaining < 4) return EngineError::io(IoErrorKind::UnexpectedEof, kBlockLenText);
  const uint64_t block_len = load_le_bytes(bytes_.data() + pos_, 4);
  if (block_len <= kEndOfBlocksMaxLen) return false;
  const uint64_t content_len = block_len - 1;
  // The compression byte counts as content here: without it the block is cut short.
  if (remaining - 4 < block_len) return EngineError::io(IoErrorKind::UnexpectedEof, kBlockContentText);
  const uint8_t compression = bytes_.data()[pos_ + 4];
  const std::span<const uint8_t> content(bytes_.data() + pos_ + 5, static_cast<size_t>(content_len));
  if (compression == kCompressionZstd) {
    TROVEX_RETURN_IF_ERROR(decompress(content));
  } else {
    reserve(content_len);
    std::memcpy(buffer_.get(), content.data(), content.size());
    block_len_ = content_len;
  }
  // The length counts the compression byte: a stored "ab" has length 3 and moves the position by
  // 7.
  pos_ += 4 + block_len;
  return true;
}

Status BlockFrameReader::decompress(std::span<const uint8_t> compressed) {
  const unsigned long long bound = ZSTD_decompressBound(compressed.data(), compressed.size());
  const bool usable = !ZSTD_isError(bound) && bound <= kZstdMaxBoundBytes;
  // A frame without a usable bound still goes to the decoder, so the caller gets zstd's own error.
  reserve(usable ? bound : kZstdFallbackBytes);
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) fatal(kZstdContextText);
  size_t code = ZSTD_DCtx_loadDictionary(context, nullptr, 0);
  if (!ZSTD_isError(code)) {
    code = ZSTD_decompressDCtx(context, buffer_.get(), capacity_, compressed.data(), compressed.size());
  }
  // Freed before the result is examined, so success and failure both release the context.
  ZSTD_freeDCtx(context);
  if (ZSTD_isError(code)) return zstd_error(code);
  block_len_ = code;
  return ok_status();
}

}  // namespace trovex::sstable
