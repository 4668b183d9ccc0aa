// The events waiting for one window's page while it is slower than their senders, in order of
// arrival. Each event comes in a lane, and lanes give way only within themselves: a latest-only lane
// keeps its newest event alone (a newer state makes a waiting one stale); any other lane keeps at
// most its bound and drops its own oldest. So a flood in one lane never pushes out another's events.
// Not thread-safe: the window's event queue guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace lumenark::shell {

class WaitingEvents {
 public:
  // Queues `script` at the back. Answers whether an event of the lane was dropped to make room (a
  // replaced latest-only event is not a drop).
  bool push(const EventLane& lane, std::string script);
  // The oldest waiting script, taken out.
  std::optional<std::string> pop();
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  std::size_t waiting_in(const std::string& lane) const;

 private:
  void erase_first_of(const std::string& lane);

  struct Entry {
    std::string lane;
    std::string script;
  };
  std::deque<Entry> entries_;
  std::map<std::string, std::size_t> counts_;  // waiting events by lane; no zero counts
};

}  // namespace lumenark::shell
