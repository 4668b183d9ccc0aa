/*
 * Entries sit in a list ordered by use, and a hash map leads from each key to its list node.
 * Moving an entry to the front or out to the dropped list relinks the node, so the map's other
 * iterators stay valid. The running byte total changes with each insertion, replacement and
 * eviction.
 */
#include "trovex/store/block_cache.h"

namespace trovex {

std::optional<OwnedBytes> BlockCache::get(uint64_t byte_start) {
  std::lock_guard lock(mutex_);
  const auto found = by_start_.find(byte_start);
  if (found == by_start_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void BlockCache::put(uint64_t byte_start, OwnedBytes block) {
  // Refused before the lookup, so an older block under this key stays.
  if (cost(block) > capacity_bytes_) return;
  // What an eviction or a replacement frees is released after the lock.
  OwnedBytes replaced;
  Order dropped;
  std::lock_guard lock(mutex_);
  const auto found = by_start_.find(byte_start);
  if (found != by_start_.end()) {
    bytes_ -= cost(found->second->second);
    replaced = std::exchange(found->second->second, std::move(block));
    bytes_ += cost(found->second->second);
    order_.splice(order_.begin(), order_, found->second);
  } else {
    order_.emplace_front(byte_start, std::move(block));
    by_start_.emplace(byte_start, order_.begin());
    bytes_ += cost(order_.front().second);
  }
  // The newest entry fits alone, so the loop stops before dropping it.
  while (order_.size() > capacity_blocks_ || bytes_ > capacity_bytes_) {
    bytes_ -= cost(order_.back().second);
    by_start_.erase(order_.back().first);
    dropped.splice(dropped.end(), order_, std::prev(order_.end()));
  }
}

uint64_t BlockCache::size_blocks() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

uint64_t BlockCache::size_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace trovex
