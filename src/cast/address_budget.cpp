/*
 * Counts what is held in a run-wide total and per address under one mutex: take adds to both or to
 * neither, and the Share it answers returns the amount through give_back.
 */
#include "cast/address_budget.h"

namespace lumenark::cast {

AddressBudget::Share AddressBudget::take(const std::string& address, std::size_t amount, std::size_t limit,
                                         std::size_t per_address_limit) {
  std::lock_guard lock(mutex_);
  const std::size_t total = total_.load();
  auto it = by_address_.find(address);
  const std::size_t from_address = it == by_address_.end() ? 0 : it->second;
  // Subtracting from the limit, once the amount is known to fit, avoids an unsigned sum that could
  // wrap: with limit 100 and amount 30, a total of 70 passes and 71 is refused.
  if (amount > limit || total > limit - amount) return {};
  if (amount > per_address_limit || from_address > per_address_limit - amount) return {};
  by_address_[address] = from_address + amount;
  total_ += amount;
  return Share(this, Taken{address, amount});
}

std::size_t AddressBudget::held_by(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second;
}

void AddressBudget::give_back(const Taken& taken) {
  std::lock_guard lock(mutex_);
  total_ -= taken.amount;
  auto it = by_address_.find(taken.address);
  if (it == by_address_.end()) return;
  it->second -= taken.amount;
  if (it->second == 0) by_address_.erase(it);
}

}  // namespace lumenark::cast
