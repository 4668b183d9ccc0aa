#include "shell/event_lanes.h"

#include <algorithm>

namespace lumenark::shell {

bool WaitingEvents::push(const EventLane& lane, std::string script) {
  bool dropped = false;
  const std::size_t bound = std::max<std::size_t>(lane.latest_only ? 1 : lane.max_waiting, 1);
  if (waiting_in(lane.name) >= bound) {
    erase_first_of(lane.name);
    dropped = !lane.latest_only;
  }
  entries_.push_back({lane.name, std::move(script)});
  ++counts_[lane.name];
  return dropped;
}

std::optional<std::string> WaitingEvents::pop() {
  if (entries_.empty()) return std::nullopt;
  Entry front = std::move(entries_.front());
  entries_.pop_front();
  auto it = counts_.find(front.lane);
  if (--it->second == 0) counts_.erase(it);
  return std::move(front.script);
}

std::size_t WaitingEvents::waiting_in(const std::string& lane) const {
  auto it = counts_.find(lane);
  return it == counts_.end() ? 0 : it->second;
}

void WaitingEvents::erase_first_of(const std::string& lane) {
  auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.lane == lane; });
  if (entry == entries_.end()) return;
  entries_.erase(entry);
  auto it = counts_.find(lane);
  if (--it->second == 0) counts_.erase(it);
}

}  // namespace lumenark::shell
