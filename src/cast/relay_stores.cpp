#include "cast/relay_stores.h"

#include <algorithm>
#include <utility>

namespace lumenark::cast {

void MediaStore::put(const std::string& id, MediaItem item) {
  std::lock_guard lock(items_mutex_);
  items_[id] = std::move(item);
}

std::optional<MediaItem> MediaStore::find(const std::string& id) {
  std::lock_guard lock(items_mutex_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool MediaStore::add_waiter(const std::string& id, std::shared_ptr<Waiter> waiter) {
  std::lock_guard lock(waiters_mutex_);
  auto& list = waiters_[id];
  list.push_back(std::move(waiter));
  return list.size() == 1;
}

void MediaStore::remove_waiter(const std::string& id, const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(waiters_mutex_);
  auto it = waiters_.find(id);
  if (it == waiters_.end()) return;
  std::erase(it->second, waiter);
  if (it->second.empty()) waiters_.erase(it);
}

std::vector<std::shared_ptr<Waiter>> MediaStore::take_waiters(const std::string& id) {
  std::lock_guard lock(waiters_mutex_);
  auto it = waiters_.find(id);
  if (it == waiters_.end()) return {};
  std::vector<std::shared_ptr<Waiter>> waiting = std::move(it->second);
  waiters_.erase(it);
  return waiting;
}

std::size_t MediaStore::waiting(const std::string& id) {
  std::lock_guard lock(waiters_mutex_);
  auto it = waiters_.find(id);
  return it == waiters_.end() ? 0 : it->second.size();
}

std::uint64_t LibraryWaiters::add(std::shared_ptr<Waiter> waiter) {
  std::uint64_t id = ++seq_;
  std::lock_guard lock(mutex_);
  waiters_[id] = std::move(waiter);
  return id;
}

void LibraryWaiters::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  waiters_.erase(id);
}

std::shared_ptr<Waiter> LibraryWaiters::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = waiters_.find(id);
  if (it == waiters_.end()) return nullptr;
  std::shared_ptr<Waiter> waiter = std::move(it->second);
  waiters_.erase(it);
  return waiter;
}

std::size_t LibraryWaiters::waiting() {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace lumenark::cast
