// `ConnectionTicket`, a connection's place within the run's connection limits, held while the
// connection lasts. Any thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "cast/cast_state.h"

namespace lumenark::cast {

// A connection's place within the run's limits, given back when the connection ends.
class ConnectionTicket {
 public:
  // None when refused; `address_full` then says whether for the address's share. A connection
  // taken away to make room is told to end.
  static std::unique_ptr<ConnectionTicket> take(const std::shared_ptr<CastShared>& shared, const std::string& address,
                                                bool* address_full = nullptr);
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;

  // See ConnectionAdmission::Place and ::attach.
  void mark_idle(ConnectionAdmission::Clock::time_point since) { place_->mark_idle(since); }
  void mark_busy() { place_->mark_busy(); }
  bool attach(std::weak_ptr<CastConnection> holder) { return shared_->admission.attach(*place_, std::move(holder)); }

 private:
  ConnectionTicket(std::shared_ptr<CastShared> shared, std::unique_ptr<ConnectionAdmission::Place> place)
      : shared_(std::move(shared)), place_(std::move(place)) {}
  std::shared_ptr<CastShared> shared_;
  std::unique_ptr<ConnectionAdmission::Place> place_;  // given back before shared_ goes
};

}  // namespace lumenark::cast
