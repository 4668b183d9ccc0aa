#include "cast/connection_admission.h"

#include <algorithm>

namespace lumenark::cast {

void ConnectionAdmission::set_cap(std::size_t cap) {
  std::lock_guard lock(mutex_);
  cap_ = cap;
}

void ConnectionAdmission::recount(const std::string& address, std::size_t from, std::size_t to) {
  if (from > 0) by_count_.erase({from, address});
  if (to > 0) by_count_.insert({to, address});
}

ConnectionAdmission::Taken ConnectionAdmission::take(const std::string& address, std::size_t per_address,
                                                     std::size_t over_cap) {
  Taken taken;
  std::lock_guard lock(mutex_);
  auto mine = by_address_.find(address);
  const std::size_t held = mine == by_address_.end() ? 0 : mine->second.size();
  if (held >= per_address) {
    taken.address_full = true;
    return taken;
  }
  if (open_ - taken_away_ >= cap_) {
    // At the cap: the address holding the most gives a place up, if it holds more than this one,
    // this one holds less than an even share of the places, and the places taken away before have
    // mostly been given back. Without the even share, addresses just under the most would take
    // places from each other without end, and the places still closing would shut out a device.
    if (by_count_.empty() || open_ >= cap_ + over_cap) return taken;
    const std::size_t holders = by_address_.size() + (held == 0 ? 1 : 0);
    if (held >= std::max<std::size_t>(1, cap_ / holders)) return taken;  // a device may always have one
    const auto& [most, heaviest] = *by_count_.rbegin();
    if (most <= held) return taken;
    auto& places = by_address_.at(heaviest);
    Place* victim = places.begin()->second;  // the oldest
    for (const auto& [seq, place] : places) {
      if (place->idle_since_ < victim->idle_since_) victim = place;  // idle, and idle longest
    }
    victim->taken_away_ = true;
    ++taken_away_;
    taken.evicted = victim->holder_.lock();
    const std::string victim_address = heaviest;  // the set's entry goes below
    places.erase(victim->seq_);
    recount(victim_address, most, most - 1);
    if (places.empty()) by_address_.erase(victim_address);
  }
  auto& places = by_address_[address];
  taken.place.reset(new Place(*this, address, ++seq_));
  places.emplace(taken.place->seq_, taken.place.get());
  recount(address, held, held + 1);
  ++open_;
  return taken;
}

bool ConnectionAdmission::attach(Place& place, std::weak_ptr<CastConnection> holder) {
  std::lock_guard lock(mutex_);
  place.holder_ = std::move(holder);
  return !place.taken_away_;
}

void ConnectionAdmission::give_back(Place& place) {
  std::lock_guard lock(mutex_);
  --open_;
  if (place.taken_away_) {
    --taken_away_;
    return;
  }
  auto it = by_address_.find(place.address_);
  if (it == by_address_.end()) return;
  const std::size_t held = it->second.size();
  it->second.erase(place.seq_);
  recount(place.address_, held, held - 1);
  if (it->second.empty()) by_address_.erase(it);
}

std::size_t ConnectionAdmission::open() {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionAdmission::idle() {
  std::lock_guard lock(mutex_);
  std::size_t idle = 0;
  for (const auto& [address, places] : by_address_) {
    for (const auto& [seq, place] : places) idle += place->idle_since_ != Place::kBusy;
  }
  return idle;
}

std::size_t ConnectionAdmission::held_by(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second.size();
}

}  // namespace lumenark::cast
