/*
 * Keeps the waiting events in two queues, one for lanes that go first and one for the rest, with a
 * count per lane beside them. Every removal must go through forget() so that the counts match the
 * queues.
 */
#include "shell/event_lanes.h"

#include <algorithm>

namespace lumenark::shell {

bool WaitingEvents::push(const EventLane& lane, std::string script, std::shared_ptr<EventHandover> handover,
                         Clock::time_point now) {
  std::deque<Entry>& entries = lane.goes_first ? first_ : rest_;
  bool dropped = false;
  // The outer max keeps room for one event even when max_waiting is 0.
  const std::size_t bound = std::max<std::size_t>(lane.latest_only ? 1 : lane.max_waiting, 1);
  if (waiting_in(lane.name) >= bound) {
    // Only this group is searched while the count covers both, so a lane name must keep the same
    // goes_first value.
    erase_first_of(entries, lane.name);
    dropped = !lane.latest_only;
  }
  std::optional<Clock::time_point> expires;
  if (lane.max_wait > Clock::duration::zero()) expires = now + lane.max_wait;
  entries.push_back({lane.name, std::move(script), std::move(handover), expires});
  ++counts_[lane.name];
  return dropped;
}

std::optional<WaitingEvents::Next> WaitingEvents::pop(Clock::time_point now) {
  while (!empty()) {
    std::deque<Entry>& entries = first_.empty() ? rest_ : first_;
    Entry front = std::move(entries.front());
    entries.pop_front();
    // Uncounted before the checks, because the entry has left the queue whether it is delivered or
    // skipped.
    forget(front.lane);
    if (front.expires && now > *front.expires) {
      drop(front);
      continue;
    }
    if (front.handover && !front.handover->take()) continue;  // its sender gave up on it
    return Next{std::move(front.script), std::move(front.handover)};
  }
  return std::nullopt;
}

std::size_t WaitingEvents::waiting_in(const std::string& lane) const {
  auto it = counts_.find(lane);
  return it == counts_.end() ? 0 : it->second;
}

void WaitingEvents::erase_first_of(std::deque<Entry>& entries, const std::string& lane) {
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.lane == lane; });
  if (entry == entries.end()) return;
  drop(*entry);
  entries.erase(entry);
  forget(lane);
}

void WaitingEvents::forget(const std::string& lane) {
  auto it = counts_.find(lane);
  if (it != counts_.end() && --it->second == 0) counts_.erase(it);
}

void WaitingEvents::drop(Entry& entry) {
  // A failed take() means the sender withdrew first, so nobody is told.
  if (entry.handover && entry.handover->take()) dropped_.push_back(std::move(entry.handover));
}

}  // namespace lumenark::shell
