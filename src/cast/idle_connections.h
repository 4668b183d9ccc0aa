// The HTTP connections waiting for their next request with no byte of it yet, oldest first, so that
// a run at its connection cap can close the one idle longest and make room for a new device. Any
// thread; one mutex of its own, taken after ConnectionAdmission's where both are held.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace lumenark::cast {

class CastConnection;

class IdleConnections {
 public:
  using Clock = std::chrono::steady_clock;
  IdleConnections() = default;
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  // Connection `id` is idle since `since`; replaces an earlier entry of it.
  void add(std::uint64_t id, Clock::time_point since, std::weak_ptr<CastConnection> connection);
  // It is idle no more (or gone).
  void remove(std::uint64_t id);
  // Takes the entry idle longest whose connection is still alive out of the registry; null when none.
  std::shared_ptr<CastConnection> take_longest_idle();
  std::size_t size();

 private:
  std::mutex mutex_;
  // guarded by mutex_: by (idle since, id), and each id's key
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::weak_ptr<CastConnection>> by_age_;
  std::map<std::uint64_t, Clock::time_point> since_;
};

}  // namespace lumenark::cast
