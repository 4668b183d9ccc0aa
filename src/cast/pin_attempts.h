// Slows down PIN guessing, per peer address and for all peers together.
// Per peer: after 5 wrong PINs in a row every further check is answered only after a delay that
// doubles from one unit (1 s in the program) up to 30 units; a right PIN forgets the peer. The table
// keeps at most `max_peers` peers and drops the least recently seen.
// All peers: once 20 checks within one window (an hour in the program) were wrong, every further
// check, right or wrong, waits for the next of 60 tokens a window, so that changing addresses does
// not buy more guesses; the budget is back once fewer than 20 wrong checks lie within the window.
// An address that gave the right PIN within the last 12 hours (the operator's own phones) is exempt
// from the shared budget, so guessing from elsewhere never locks it out; it keeps its own back-off.
// A delay is reserved when a check arrives, so checks sent in parallel queue behind each other, and
// a check that would wait longer than the caller's limit is refused without reserving anything.
// Thread-safe; the lock is never held while anybody waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumenark::cast {

struct PinBudget {
  std::chrono::steady_clock::duration window = std::chrono::hours(1);
  std::uint32_t free_misses = 20;  // wrong checks within a window before tokens are needed
  std::uint32_t tokens = 60;       // checks a window once they are
  // An address that gave the right PIN this recently skips the budget.
  std::chrono::steady_clock::duration trusted_for = std::chrono::hours(12);
};

class PinAttempts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kFreeAttempts = 5;
  static constexpr std::uint32_t kMaxDelayUnits = 30;

  // `on_budget_spent` runs (outside the lock) each time the shared budget runs out.
  explicit PinAttempts(Clock::duration unit = std::chrono::seconds(1), std::size_t max_peers = 1024,
                       PinBudget budget = {}, std::function<void()> on_budget_spent = {});
  PinAttempts(const PinAttempts&) = delete;
  PinAttempts& operator=(const PinAttempts&) = delete;

  struct Admission {
    bool admitted = false;     // false: it would wait longer than allowed; nothing was reserved
    Clock::time_point ready;   // when an admitted check may be answered (`now`: at once)
    Clock::time_point missed_at;  // the shared miss this check added, until it is taken back
    // What this check reserved of the back-off, and what stood before, so a withdrawn check gives
    // its wait back: the peer's next-ready time, and the shared budget's token (none: epoch).
    Clock::time_point peer_ready_before;
    Clock::time_point token;
    Clock::time_point token_before;
  };
  // Registers a check by `peer` arriving at `now` that may wait at most `max_wait`. Each admitted
  // check counts as a miss until `record` says it was right.
  Admission admit(const std::string& peer, Clock::time_point now, Clock::duration max_wait = Clock::duration::max());

  // The outcome of the admitted check `admission` at `now`: a right PIN takes back the shared miss
  // that check added (not another check's), resets the peer's count and exempts the peer from the
  // shared budget for `trusted_for`.
  void record(const std::string& peer, bool right, const Admission& admission, Clock::time_point now = Clock::now());
  // An admitted check that was never answered (its client left, the server stopped) but held the
  // right PIN: its provisional miss is taken back, from the peer and the shared budget, and so is
  // the back-off it reserved (when no later check reserved behind it), so the peer's next check
  // waits as if it had never come. A wrong one cut short keeps its miss, so leaving early buys no
  // guesses.
  void withdraw(const std::string& peer, const Admission& admission);

  std::size_t peer_count() const;
  // The checks `peer` has made since its last right PIN.
  std::uint32_t misses(const std::string& peer) const;

 private:
  struct Entry {
    std::uint32_t misses = 0;
    Clock::time_point ready_at{};
    std::list<std::string>::iterator order;
  };

  Clock::duration peer_delay(std::uint32_t misses) const;
  bool trusted(const std::string& peer, Clock::time_point now) const;  // REQUIRES: mutex_ held
  void take_back_miss(const Admission& admission);                      // REQUIRES: mutex_ held

  const Clock::duration unit_;
  const std::size_t max_peers_;
  const PinBudget budget_;
  const std::function<void()> on_budget_spent_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> peers_;  // guarded by mutex_
  std::list<std::string> recent_;                 // guarded by mutex_; most recent first
  std::deque<Clock::time_point> global_misses_;   // guarded by mutex_; within the last window, oldest first
  bool budget_spent_ = false;                     // guarded by mutex_
  Clock::time_point last_token_{};                // guarded by mutex_; the latest token handed out
  // Peers that gave the right PIN, with when they last did; at most `max_peers`, the least recent
  // dropped first.
  struct Trusted {
    Clock::time_point at;
    std::list<std::string>::iterator order;
  };
  std::unordered_map<std::string, Trusted> trusted_;  // guarded by mutex_
  std::list<std::string> trusted_recent_;             // guarded by mutex_; most recent first
};

}  // namespace lumenark::cast
