#include "cast/pin_attempts.h"

#include <algorithm>

namespace lumenark::cast {

PinAttempts::PinAttempts(Clock::duration unit, std::size_t max_peers)
    : unit_(unit), max_peers_(std::max<std::size_t>(max_peers, 1)) {}

PinAttempts::Clock::time_point PinAttempts::admit(const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) {
    recent_.push_front(peer);
    it = peers_.emplace(peer, Entry{}).first;
    it->second.order = recent_.begin();
    if (peers_.size() > max_peers_) {
      peers_.erase(recent_.back());
      recent_.pop_back();
    }
  } else {
    recent_.splice(recent_.begin(), recent_, it->second.order);
  }
  Entry& entry = it->second;
  std::uint32_t misses = entry.misses;
  if (entry.misses < UINT32_MAX) ++entry.misses;
  if (misses < kFreeAttempts) return now;
  std::uint32_t doublings = misses - kFreeAttempts;
  std::uint32_t units = doublings >= 5 ? kMaxDelayUnits : std::min(1u << doublings, kMaxDelayUnits);
  entry.ready_at = std::max(now, entry.ready_at) + units * unit_;
  return entry.ready_at;
}

void PinAttempts::record(const std::string& peer, bool right) {
  if (!right) return;
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  recent_.erase(it->second.order);
  peers_.erase(it);
}

std::size_t PinAttempts::peer_count() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

std::uint32_t PinAttempts::misses(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? 0 : it->second.misses;
}

}  // namespace lumenark::cast
