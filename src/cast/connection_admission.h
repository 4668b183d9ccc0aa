// The run's places against a cap, in all and by peer address: its TCP connections, or the viewer
// sessions among them. At the cap a newcomer takes the place of a holder of the address holding the
// most (its idle one first, else its oldest) when its own address holds fewer, so no set of
// addresses can hold every place. Any thread; one mutex of its own, held for book-keeping only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace lumenark::cast {

class CastConnection;

class ConnectionAdmission {
 public:
  using Clock = std::chrono::steady_clock;

  // One place held, given back when destroyed. Its idle mark is an atomic of its own, so that the
  // requests of every connection never meet on the admission's lock.
  class Place {
   public:
    ~Place() { owner_.give_back(*this); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    // The holder waits for a next request with no byte of it since `since` (or no longer does):
    // such a holder gives its place up first.
    void mark_idle(Clock::time_point since) { idle_since_ = since.time_since_epoch().count(); }
    void mark_busy() { idle_since_ = kBusy; }

   private:
    friend class ConnectionAdmission;
    static constexpr Clock::rep kBusy = std::numeric_limits<Clock::rep>::max();
    Place(ConnectionAdmission& owner, std::string address, std::uint64_t seq)
        : owner_(owner), address_(std::move(address)), seq_(seq) {}
    ConnectionAdmission& owner_;
    const std::string address_;
    const std::uint64_t seq_;  // order of admission: the oldest is the lowest
    std::atomic<Clock::rep> idle_since_{kBusy};
    std::weak_ptr<CastConnection> holder_;  // guarded by the owner's mutex
    bool taken_away_ = false;               // guarded by the owner's mutex
  };

  explicit ConnectionAdmission(std::size_t cap) : cap_(cap) {}
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // Lowers the cap where the descriptor limit has no room for the configured one; before the first
  // connection.
  void set_cap(std::size_t cap);

  struct Taken {
    std::unique_ptr<Place> place;  // none: refused
    // The holder whose place the newcomer took; the caller evicts it. Its place still counts, up
    // to `over_cap` of them, until it is given back.
    std::shared_ptr<CastConnection> evicted;
    bool address_full = false;  // refused for its address's share rather than the run's cap
  };
  // A place for `address` unless that address holds `per_address` already, or the run is at its
  // cap and no address holds more than it, it holds an even share of the cap already, or `over_cap`
  // places taken away are still held.
  Taken take(const std::string& address, std::size_t per_address, std::size_t over_cap);
  // Names the holder of `place`, the one told should its place be taken away; false when it was
  // taken away already (the holder is then to end).
  bool attach(Place& place, std::weak_ptr<CastConnection> holder);

  std::size_t open();  // places held, those taken away but not yet given back included
  std::size_t idle();  // of those, the ones marked idle
  std::size_t held_by(const std::string& address);  // not counting those taken away

 private:
  void give_back(Place& place);
  void recount(const std::string& address, std::size_t from, std::size_t to);  // under mutex_

  std::mutex mutex_;
  std::size_t cap_;                                             // guarded by mutex_
  std::size_t open_ = 0;                                        // guarded by mutex_
  std::size_t taken_away_ = 0;                                  // guarded by mutex_; of open_
  std::uint64_t seq_ = 0;                                       // guarded by mutex_
  std::map<std::string, std::map<std::uint64_t, Place*>> by_address_;  // guarded by mutex_
  std::set<std::pair<std::size_t, std::string>> by_count_;      // guarded by mutex_: (held, address)
};

}  // namespace lumenark::cast
