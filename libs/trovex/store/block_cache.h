// BlockCache: a least-recently-used map from a 64-bit key to bytes: the doc store's decompressed
// blocks by byte start, and the searcher's copied document bytes by locator. Bounded by a number
// of entries and optionally by bytes (each entry counted as its length plus kEntryOverheadBytes).
// Thread-safe: one mutex, held only for a lookup or an insertion, never while a block is read or
// decompressed. Not copyable (owns the mutex).
#pragma once

#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "trovex-common/owned_bytes.h"

namespace trovex {

class BlockCache {
 public:
  // The bookkeeping an entry costs beside its bytes: list and map nodes, the shared owner.
  static constexpr uint64_t kEntryOverheadBytes = 128;

  // REQUIRES: capacity_blocks > 0 (a store without a cache holds none).
  explicit BlockCache(uint64_t capacity_blocks, uint64_t capacity_bytes = std::numeric_limits<uint64_t>::max())
      : capacity_blocks_(capacity_blocks), capacity_bytes_(capacity_bytes) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The block, now the most recently used; none on a miss.
  std::optional<OwnedBytes> get(uint64_t byte_start);
  // Inserts or replaces; drops the least recently used blocks while over either bound. An entry
  // larger than the byte bound on its own is not kept.
  void put(uint64_t byte_start, OwnedBytes block);
  uint64_t size_blocks() const;
  // The bytes counted against the byte bound.
  uint64_t size_bytes() const;

 private:
  using Order = std::list<std::pair<uint64_t, OwnedBytes>>;

  static uint64_t cost(const OwnedBytes& block) { return block.len() + kEntryOverheadBytes; }

  const uint64_t capacity_blocks_;
  const uint64_t capacity_bytes_;
  mutable std::mutex mutex_;
  Order order_;                                                // guarded by mutex_; front is newest
  std::unordered_map<uint64_t, Order::iterator> by_start_;     // guarded by mutex_
  uint64_t bytes_ = 0;                                         // guarded by mutex_
};

}  // namespace trovex
