// The events waiting for one window's page while it is slower than their senders. Each event comes
// in a lane, and lanes give way only within themselves: a latest-only lane keeps its newest event
// alone (a newer state makes a waiting one stale); any other lane keeps at most its bound and drops
// its own oldest. So a flood in one lane never pushes out another's events. Events of the lanes that
// go first leave before all others; within each of the two groups they leave in order of arrival.
// An event past its lane's wait limit, or withdrawn by its sender, is skipped when its turn comes.
// Not thread-safe: the window's event queue guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace lumenark::shell {

class WaitingEvents {
 public:
  using Clock = std::chrono::steady_clock;

  // Queues `script` at the back of its group. Answers whether an event of the lane was dropped to
  // make room (a replaced latest-only event is not a drop).
  bool push(const EventLane& lane, std::string script, std::shared_ptr<EventHandover> handover = nullptr,
            Clock::time_point now = Clock::now());

  // The next script for the page, taken out, with its handover (already taken for the page; the
  // caller tells its sender). Withdrawn and expired events on the way are skipped.
  struct Next {
    std::string script;
    std::shared_ptr<EventHandover> handover;
  };
  std::optional<Next> pop(Clock::time_point now = Clock::now());

  // The handovers of events dropped since the last call, taken for their senders: the caller tells
  // each of them false once it has let go of the queue's lock.
  std::vector<std::shared_ptr<EventHandover>> take_dropped() { return std::exchange(dropped_, {}); }

  bool empty() const { return first_.empty() && rest_.empty(); }
  std::size_t size() const { return first_.size() + rest_.size(); }
  std::size_t waiting_in(const std::string& lane) const;

 private:
  struct Entry {
    std::string lane;
    std::string script;
    std::shared_ptr<EventHandover> handover;
    std::optional<Clock::time_point> expires;
  };
  void erase_first_of(std::deque<Entry>& entries, const std::string& lane);
  void forget(const std::string& lane);
  // Records a dropped event's handover for its sender, unless the sender withdrew it.
  void drop(Entry& entry);

  std::deque<Entry> first_;  // the lanes that go first
  std::deque<Entry> rest_;
  std::map<std::string, std::size_t> counts_;  // waiting events by lane; no zero counts
  std::vector<std::shared_ptr<EventHandover>> dropped_;
};

}  // namespace lumenark::shell
