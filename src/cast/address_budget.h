// A budget shared by all connections that also caps what one peer address holds of it (request
// bodies being read, sound places). Any thread; one mutex of its own, never held across I/O.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "cast/give_back.h"

namespace lumenark::cast {

class AddressBudget {
 public:
  // `total` is the run's counter of what is held, read by others without the lock.
  explicit AddressBudget(std::atomic<std::size_t>& total) : total_(total) {}
  AddressBudget(const AddressBudget&) = delete;
  AddressBudget& operator=(const AddressBudget&) = delete;

  // What one holder took of the budget.
  struct Taken {
    std::string address;
    std::size_t amount = 0;
  };
  // Given back on destruction; empty when there was no room.
  using Share = GiveBack<AddressBudget*, Taken>;

  // `amount` more for `address`, when the total stays within `limit` and the address within
  // `per_address_limit`.
  Share take(const std::string& address, std::size_t amount, std::size_t limit, std::size_t per_address_limit);
  // What `address` holds now.
  std::size_t held_by(const std::string& address);

 private:
  template <typename, typename>
  friend class GiveBack;
  void give_back(const Taken& taken);

  std::atomic<std::size_t>& total_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> by_address_;  // guarded by mutex_; no zero entries
};

}  // namespace lumenark::cast
