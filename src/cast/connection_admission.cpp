#include "cast/connection_admission.h"

#include "cast/idle_connections.h"

namespace lumenark::cast {

void ConnectionAdmission::set_cap(std::size_t cap) {
  std::lock_guard lock(mutex_);
  cap_ = cap;
}

ConnectionAdmission::Taken ConnectionAdmission::take(const std::string& address, std::size_t per_address,
                                                     std::size_t over_cap, IdleConnections& idle) {
  Taken taken;
  std::lock_guard lock(mutex_);
  std::size_t& from_address = per_address_[address];
  bool room = from_address < per_address;
  if (room && open_ >= cap_) {
    // At the cap, the connection idle longest makes room. It closes at once; until it has, up to
    // `over_cap` places more are counted (and the descriptor limit has room for them).
    room = open_ < cap_ + over_cap && (taken.evicted = idle.take_longest_idle()) != nullptr;
  }
  if (!room) {
    taken.address_full = from_address >= per_address;
    if (from_address == 0) per_address_.erase(address);
    return taken;
  }
  ++from_address;
  ++open_;
  taken.admitted = true;
  return taken;
}

void ConnectionAdmission::give_back(const std::string& address) {
  std::lock_guard lock(mutex_);
  --open_;
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

std::size_t ConnectionAdmission::open() {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace lumenark::cast
