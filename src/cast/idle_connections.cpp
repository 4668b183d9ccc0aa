/*
 * Keeps two maps in step: one orders waiting connections by idle start and id, the other gives
 * each id its key in the first. Changes to both happen under the one mutex, so an id has at most
 * one entry.
 */
#include "cast/idle_connections.h"

namespace lumenark::cast {

void IdleConnections::add(std::uint64_t id, Clock::time_point since, std::weak_ptr<CastConnection> connection) {
  std::lock_guard lock(mutex_);
  if (auto it = since_.find(id); it != since_.end()) by_age_.erase({it->second, id});
  since_[id] = since;
  by_age_[{since, id}] = std::move(connection);
}

void IdleConnections::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = since_.find(id);
  if (it == since_.end()) return;
  by_age_.erase({it->second, id});
  since_.erase(it);
}

std::shared_ptr<CastConnection> IdleConnections::take_longest_idle() {
  std::lock_guard lock(mutex_);
  while (!by_age_.empty()) {
    auto oldest = by_age_.begin();
    std::shared_ptr<CastConnection> connection = oldest->second.lock();
    // The id is read from the entry's own key, so this comes before the erase that destroys it.
    since_.erase(oldest->first.second);
    by_age_.erase(oldest);
    if (connection) return connection;
  }
  return nullptr;
}

std::size_t IdleConnections::size() {
  std::lock_guard lock(mutex_);
  return since_.size();
}

}  // namespace lumenark::cast
