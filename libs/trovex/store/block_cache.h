// BlockCache: the doc store's least-recently-used map from a block's byte start to its
// decompressed bytes. Thread-safe: one mutex, held only for a lookup or an insertion, never while
// a block is read or decompressed. Not copyable (owns the mutex).
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "trovex-common/owned_bytes.h"

namespace trovex {

class BlockCache {
 public:
  // REQUIRES: capacity_blocks > 0 (a store without a cache holds none).
  explicit BlockCache(uint64_t capacity_blocks) : capacity_blocks_(capacity_blocks) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The block, now the most recently used; none on a miss.
  std::optional<OwnedBytes> get(uint64_t byte_start);
  // Inserts or replaces; drops the least recently used block when full.
  void put(uint64_t byte_start, OwnedBytes block);
  uint64_t size_blocks() const;

 private:
  using Order = std::list<std::pair<uint64_t, OwnedBytes>>;

  const uint64_t capacity_blocks_;
  mutable std::mutex mutex_;
  Order order_;                                                // guarded by mutex_; front is newest
  std::unordered_map<uint64_t, Order::iterator> by_start_;     // guarded by mutex_
};

}  // namespace trovex
