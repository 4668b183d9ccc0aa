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
  std::lock_guard lock(mutex_);
  const auto found = by_start_.find(byte_start);
  if (found != by_start_.end()) {
    found->second->second = std::move(block);
    order_.splice(order_.begin(), order_, found->second);
    return;
  }
  if (order_.size() >= capacity_blocks_) {
    by_start_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(byte_start, std::move(block));
  by_start_.emplace(byte_start, order_.begin());
}

uint64_t BlockCache::size_blocks() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace trovex
