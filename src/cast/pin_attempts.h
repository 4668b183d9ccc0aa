// Slows down PIN guessing: per peer address, after 5 wrong PINs in a row every further check is
// answered only after a delay that doubles from one unit (1 s in the program) up to 30 units. The
// delay is reserved when a check arrives, so checks sent in parallel queue behind each other
// instead of sharing one delay. A right PIN forgets the peer. The table keeps at most `max_peers`
// peers and drops the least recently seen. Thread-safe; the lock is never held while anybody waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumenark::cast {

class PinAttempts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kFreeAttempts = 5;
  static constexpr std::uint32_t kMaxDelayUnits = 30;

  explicit PinAttempts(Clock::duration unit = std::chrono::seconds(1), std::size_t max_peers = 1024);
  PinAttempts(const PinAttempts&) = delete;
  PinAttempts& operator=(const PinAttempts&) = delete;

  // Registers a check by `peer` arriving at `now`; answers when it may be answered (`now` when it
  // need not wait). Each check counts as a miss until `record` says it was right.
  Clock::time_point admit(const std::string& peer, Clock::time_point now);

  // The outcome of an admitted check: a right PIN resets the peer's count.
  void record(const std::string& peer, bool right);

  std::size_t peer_count() const;
  // The checks `peer` has made since its last right PIN.
  std::uint32_t misses(const std::string& peer) const;

 private:
  struct Entry {
    std::uint32_t misses = 0;
    Clock::time_point ready_at{};
    std::list<std::string>::iterator order;
  };

  const Clock::duration unit_;
  const std::size_t max_peers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> peers_;  // guarded by mutex_
  std::list<std::string> recent_;                 // guarded by mutex_; most recent first
};

}  // namespace lumenark::cast
