// DocStoreReader: reads one segment's ".store" body (footer already cut off by the managed
// directory): the 28-byte store footer and the skip index at open, compressed blocks on demand
// through a small LRU cache, and each document's bytes decoded into a PackedDocument. Shared by
// every thread of a searcher: apart from the cache (own mutex, held only for a lookup or an
// insertion) and the atomic hit and miss counters it never changes.
//
// Shape:
//   auto store = DocStoreReader::open(store_body);          // 100 cached blocks
//   Result<PackedDocument> doc = (*store)->get(doc_id);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "trovex-common/file_slice.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex/schema/document/packed_document.h"
#include "trovex/store/block_cache.h"
#include "trovex/store/skip_index.h"
#include "trovex/store/store_format.h"

namespace trovex {

enum class Compressor : uint8_t { None = 0, Lz4 = 1 };

struct DocStoreCacheCounters {
  uint64_t hits = 0;
  uint64_t misses = 0;
};

struct DocStoreSpaceUsage {
  uint64_t data_bytes = 0;
  uint64_t skip_index_bytes = 0;
};

class DocStoreReader {
 public:
  // Reads the footer and the whole skip index. Errors: a body under 28 bytes (IoError
  // UnexpectedEof "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={})."), a
  // version other than 1 and 2 (IoError InvalidData "Invalid doc store version {}"), a compressor
  // other than 0 and 1 (IoError InvalidData "unknown compressor id {}"), the source's read errors,
  // and DataCorruption for a skip-index offset or header the body cannot hold. `cache_blocks` 0
  // means no cache: every read decompresses.
  static Result<std::shared_ptr<DocStoreReader>> open(const FileSlice& body,
                                                      uint64_t cache_blocks = kDefaultDocStoreCacheBlocks);

  DocStoreReader(const DocStoreReader&) = delete;
  DocStoreReader& operator=(const DocStoreReader&) = delete;

  // The document's bytes, a view of its cached block. InvalidArgument "Failed to lookup Doc #{}."
  // for a number the skip index does not cover; IoError for read and decompression failures;
  // DataCorruption for block and offset ranges the bytes cannot hold.
  Result<OwnedBytes> get_bytes(uint32_t doc_id) const;
  // The decoded document; the errors above, or DeserializeError for its values.
  Result<PackedDocument> get(uint32_t doc_id) const;

  DocStoreCacheCounters cache_counters() const {
    return {cache_hits_.load(std::memory_order_relaxed), cache_misses_.load(std::memory_order_relaxed)};
  }
  // Blocks held in the cache now (0 without a cache).
  uint64_t cached_blocks() const { return cache_ ? cache_->size_blocks() : 0; }
  uint32_t store_version() const { return store_version_; }
  Compressor compressor() const { return compressor_; }
  DocStoreSpaceUsage space_usage() const { return {data_.len(), skip_index_.size_bytes()}; }

 private:
  DocStoreReader(FileSlice data, StoreSkipIndex skip_index, Compressor compressor, uint32_t store_version,
                 uint64_t cache_blocks);
  Result<OwnedBytes> read_block(const StoreSkipEntry& checkpoint) const;

  std::unique_ptr<BlockCache> cache_;  // none for 0 blocks
  mutable std::atomic<uint64_t> cache_hits_{0};
  mutable std::atomic<uint64_t> cache_misses_{0};
  FileSlice data_;  // the blocks region
  StoreSkipIndex skip_index_;
  Compressor compressor_;
  uint32_t store_version_;
};

// Entry points under the names the rest of the engine uses.
inline Result<std::shared_ptr<DocStoreReader>> doc_store_open(const FileSlice& body, uint64_t cache_blocks) {
  return DocStoreReader::open(body, cache_blocks);
}
inline Result<OwnedBytes> doc_store_document_bytes(const DocStoreReader& reader, uint32_t doc_id) {
  return reader.get_bytes(doc_id);
}
inline Result<PackedDocument> doc_store_document(const DocStoreReader& reader, uint32_t doc_id) {
  return reader.get(doc_id);
}

// The inner steps, for the reader and its tests.
Result<Compressor> doc_store_compressor_from_id(uint8_t id);
// The block's decompressed bytes. LZ4: IoError InvalidData for fewer than 4 bytes, for corrupt
// data and for output short of the declared size ("doc store block not completely decompressed,
// data corruption"); a declared size LZ4 cannot reach from the input is DataCorruption, refused
// before anything is reserved.
Result<OwnedBytes> decompress_store_block(Compressor compressor, OwnedBytes compressed);
// The document of its stored bytes (a 64-bit VInt value count, then the values) for a store of
// `store_version`: DeserializeError for a cut-short count and for the decoder's failures.
Result<PackedDocument> doc_store_decode_document(const OwnedBytes& bytes, uint32_t store_version);
// Bytes [start, end) of the document at `position` in a decompressed block. InternalError
// "Attempted to read doc from wrong block" past the count, IoError "failed to fill whole buffer"
// at it, DataCorruption for a block too short for its table or offsets out of order.
Result<std::pair<uint64_t, uint64_t>> doc_store_doc_range_in_block(const OwnedBytes& block, uint32_t position);

}  // namespace trovex
