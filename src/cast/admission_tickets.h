// A connection's places within the run's limits, held while it lasts: its connection place, its
// session share, and the places of refused sockets. Also the refusal of a connection over the
// limits. Any thread; the refusal runs on the socket's executor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cast/cast_state.h"

namespace lumenark::cast {

// A connection's place within the run's limits, given back when the connection ends.
class ConnectionTicket {
 public:
  // None when the run has no room for a connection from `address`.
  // None when refused; `address_full` then says whether for the address's share.
  static std::unique_ptr<ConnectionTicket> take(const std::shared_ptr<CastShared>& shared, const std::string& address,
                                                bool* address_full = nullptr);
  ~ConnectionTicket() { shared_->admission.give_back(address_); }
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;

 private:
  ConnectionTicket(std::shared_ptr<CastShared> shared, std::string address)
      : shared_(std::move(shared)), address_(std::move(address)) {}
  std::shared_ptr<CastShared> shared_;
  std::string address_;
};

// A share of an atomic budget (session slots), given back on destruction. Empty when the budget
// had no room.
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(std::atomic<std::size_t>& used, std::size_t amount, std::size_t limit) {
    std::size_t now = used.load();
    do {
      if (amount > limit || now > limit - amount) return;
    } while (!used.compare_exchange_weak(now, now + amount));
    used_ = &used;
    amount_ = amount;
  }
  BudgetShare(BudgetShare&& other) noexcept
      : used_(std::exchange(other.used_, nullptr)), amount_(other.amount_) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      release();
      used_ = std::exchange(other.used_, nullptr);
      amount_ = other.amount_;
    }
    return *this;
  }
  ~BudgetShare() { release(); }
  explicit operator bool() const { return used_ != nullptr; }

 private:
  void release() {
    if (used_) used_->fetch_sub(amount_);
    used_ = nullptr;
  }
  std::atomic<std::size_t>* used_ = nullptr;
  std::size_t amount_ = 0;
};

// A refusal of `log`'s kind, logged once per run of them.
void note_refusal(CastShared& shared, RefusalLog& log);

// One of the run's places for refused sockets, given back when the socket is closed.
class RefusalPlace {
 public:
  explicit RefusalPlace(std::shared_ptr<CastShared> shared) : shared_(std::move(shared)) {}
  ~RefusalPlace() { --shared_->refusals; }
  RefusalPlace(const RefusalPlace&) = delete;
  RefusalPlace& operator=(const RefusalPlace&) = delete;

 private:
  std::shared_ptr<CastShared> shared_;
};

// Answers a connection over the limits with a bare 503, written within a short time, and closes it
// at once: refusals must not pile up descriptors however fast they come.
boost::asio::awaitable<void> refuse_connection(boost::asio::ip::tcp::socket socket,
                                               std::shared_ptr<RefusalPlace> place,
                                               std::chrono::steady_clock::duration write_time);

}  // namespace lumenark::cast
