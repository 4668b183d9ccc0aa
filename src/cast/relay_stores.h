// What the media and library relays hold while a server runs: the media items the console handed
// over with the requests waiting for missing ones, and the library searches waiting for the
// console's answer. Any thread; each class has its own locks, none held while a waiter is fired.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cast/waiter.h"

namespace lumenark::cast {

// A media item handed over by the console; its bytes are held once and every answer writes from
// them without a copy.
struct MediaItem {
  std::string content_type;
  std::shared_ptr<const std::string> bytes;
};

class MediaStore {
 public:
  MediaStore() = default;
  MediaStore(const MediaStore&) = delete;
  MediaStore& operator=(const MediaStore&) = delete;

  // Keeps `item` under `id`, replacing an earlier one.
  void put(const std::string& id, MediaItem item);
  std::optional<MediaItem> find(const std::string& id);

  // Adds `waiter` to the id's list; answers true when the list was empty.
  bool add_waiter(const std::string& id, std::shared_ptr<Waiter> waiter);
  // Takes a waiter that gave up out of the id's list, and the list out of the map once empty.
  void remove_waiter(const std::string& id, const std::shared_ptr<Waiter>& waiter);
  // Takes the id's whole list out of the map.
  std::vector<std::shared_ptr<Waiter>> take_waiters(const std::string& id);
  // How many requests wait for `id`.
  std::size_t waiting(const std::string& id);

 private:
  std::mutex items_mutex_;
  std::unordered_map<std::string, MediaItem> items_;  // guarded by items_mutex_
  std::mutex waiters_mutex_;
  // guarded by waiters_mutex_; a list is never left empty in the map
  std::unordered_map<std::string, std::vector<std::shared_ptr<Waiter>>> waiters_;
};

class LibraryWaiters {
 public:
  LibraryWaiters() = default;
  LibraryWaiters(const LibraryWaiters&) = delete;
  LibraryWaiters& operator=(const LibraryWaiters&) = delete;

  // Registers a search waiting for its answer; answers its id (the first of a run is 1).
  std::uint64_t add(std::shared_ptr<Waiter> waiter);
  // Forgets a search that gave up.
  void remove(std::uint64_t id);
  // Takes the search waiting under `id` out; null when unknown, given up or answered already.
  std::shared_ptr<Waiter> take(std::uint64_t id);
  // How many searches wait.
  std::size_t waiting();

 private:
  std::atomic<std::uint64_t> seq_{0};
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;  // guarded by mutex_
};

}  // namespace lumenark::cast
