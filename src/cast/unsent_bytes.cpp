/*
 * Rations the bytes of unsent answers under a total limit and a limit per address. hold() charges
 * an answer at once or puts its ticket in line; when a hold is given back, the counts drop and
 * serve_line() grants what now fits. Only tickets granted from the line are woken, so a caller of
 * hold() has to check the ticket first. The cost, fit, placing and serving helpers take no lock
 * themselves: their callers hold mutex_.
 */
#include "cast/unsent_bytes.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumenark::cast {

bool UnsentBytes::Ticket::ready() {
  std::lock_guard lock(owner_->mutex_);
  return static_cast<bool>(hold_);
}

UnsentBytes::Hold UnsentBytes::Ticket::take() {
  std::vector<std::shared_ptr<Ticket>> granted;
  Hold hold;
  {
    std::lock_guard lock(owner_->mutex_);
    // Hands over the granted hold; a ticket still waiting leaves the line instead and gets an
    // empty one.
    if (hold_) return std::move(hold_);
    if (in_line_) {
      in_line_ = false;
      std::erase_if(owner_->line_, [this](const std::shared_ptr<Ticket>& t) { return t.get() == this; });
      // It may have kept others behind it waiting.
      granted = owner_->serve_line();
    }
  }
  // Called after mutex_ is released, so a wake may itself use ready() or take(), which lock it.
  for (auto& ticket : granted) ticket->wake_();
  return hold;
}

// What the answer would add to the total and to its address. A shared buffer counts once in the
// total and once per address: 1000 bytes sent twice to A and once to B make 1000 in total, 1000
// for A and 1000 for B.
std::pair<std::size_t, std::size_t> UnsentBytes::cost(const Answer& answer) {
  if (!answer.shared) return {answer.bytes, answer.bytes};
  const void* buffer = answer.shared.get();
  const std::size_t size = answer.shared->size();
  const std::size_t total = shared_.count(buffer) ? 0 : size;
  auto it = by_address_.find(answer.address);
  const bool address_holds = it != by_address_.end() && it->second.shared_answers.count(buffer);
  return {total, address_holds ? 0 : size};
}

bool UnsentBytes::fits_total(const Answer& answer) {
  const std::size_t total = cost(answer).first;
  // With nothing held, even an answer above the limit passes, or it would wait for ever. That can
  // leave held_ above limit_, so the comparison comes before the subtraction, which would wrap
  // round.
  return total == 0 || held_ == 0 || (held_ <= limit_ && total <= limit_ - held_);
}

bool UnsentBytes::fits_address(const Answer& answer) {
  const std::size_t bytes = cost(answer).second;
  auto it = by_address_.find(answer.address);
  const std::size_t address_held = it == by_address_.end() ? 0 : it->second.held;
  return bytes == 0 || address_held == 0 || (address_held <= per_address_limit_ && bytes <= per_address_limit_ - address_held);
}

UnsentBytes::Hold UnsentBytes::take_place(const Answer& answer) {
  // Read before the buffer is registered below, after which its cost would be 0.
  const auto [total, bytes] = cost(answer);
  held_ += total;
  // Counts the full size even when a shared buffer costs nothing; trim_due() measures by this.
  answered_ += answer.shared ? answer.shared->size() : answer.bytes;
  AddressUse& use = by_address_[answer.address];
  use.held += bytes;
  Held held{answer.address};
  if (answer.shared) {
    const void* buffer = answer.shared.get();
    auto [it, fresh] = shared_.try_emplace(buffer, SharedUse{answer.shared->size(), 0});
    ++it->second.answers;
    ++use.shared_answers[buffer];
    held.shared = buffer;
  } else {
    held.bytes = answer.bytes;
  }
  return Hold(this, std::move(held));
}

std::vector<std::shared_ptr<UnsentBytes::Ticket>> UnsentBytes::serve_line() {
  std::vector<std::shared_ptr<Ticket>> granted;
  line_blocked_ = false;
  for (auto it = line_.begin(); it != line_.end();) {
    Ticket& ticket = **it;
    const bool total_ok = fits_total(ticket.answer_);
    if (!total_ok && cost(ticket.answer_).first > 0) {
      // The oldest answer waiting for the run's room goes first: later ones that need room too wait
      // behind it, so a large answer is not kept out by a stream of small ones.
      line_blocked_ = true;
    }
    // With a limit of 100 and 60 held, a waiting 70 blocks a later 20 that would fit. Answers that
    // add nothing to the total still pass, and one waiting only for its address blocks nobody.
    if (total_ok && fits_address(ticket.answer_) && !(line_blocked_ && cost(ticket.answer_).first > 0)) {
      ticket.hold_ = take_place(ticket.answer_);
      ticket.in_line_ = false;
      granted.push_back(std::move(*it));
      it = line_.erase(it);
    } else {
      ++it;
    }
  }
  return granted;
}

std::shared_ptr<UnsentBytes::Ticket> UnsentBytes::hold(Answer answer, std::function<void()> wake) {
  auto ticket = std::make_shared<Ticket>();
  ticket->owner_ = this;
  ticket->answer_ = std::move(answer);
  ticket->wake_ = std::move(wake);
  std::lock_guard lock(mutex_);
  const Answer& a = ticket->answer_;
  // A newcomer may overtake tickets that wait for their own address, but not one that waits for
  // total room.
  if (fits_total(a) && fits_address(a) && !(line_blocked_ && cost(a).first > 0)) {
    ticket->hold_ = take_place(a);
  } else {
    ticket->in_line_ = true;
    line_.push_back(ticket);
    if (!fits_total(a) && cost(a).first > 0) line_blocked_ = true;
  }
  return ticket;
}

std::size_t UnsentBytes::held() {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t UnsentBytes::held_by(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second.held;
}

std::size_t UnsentBytes::waiting() {
  std::lock_guard lock(mutex_);
  return line_.size();
}

bool UnsentBytes::trim_due(std::size_t burst_bytes) {
  std::lock_guard lock(mutex_);
  // Due only when nothing is held and enough was answered since the last time this was true.
  if (held_ != 0 || answered_ < burst_bytes) return false;
  answered_ = 0;
  return true;
}

void UnsentBytes::give_back(const Held& held) {
  const std::string& address = held.address;
  const std::size_t bytes = held.bytes;
  const void* shared = held.shared;
  std::vector<std::shared_ptr<Ticket>> granted;
  {
    std::lock_guard lock(mutex_);
    auto use = by_address_.find(address);
    if (shared == nullptr) {
      held_ -= bytes;
      if (use != by_address_.end()) use->second.held -= bytes;
    } else {
      auto it = shared_.find(shared);
      if (it != shared_.end()) {
        const std::size_t size = it->second.size;
        // The total drops with the buffer's last answer anywhere, the address's share with its
        // last answer there.
        if (--it->second.answers == 0) {
          held_ -= size;
          shared_.erase(it);
        }
        if (use != by_address_.end()) {
          auto answers = use->second.shared_answers.find(shared);
          if (answers != use->second.shared_answers.end() && --answers->second == 0) {
            use->second.held -= size;
            use->second.shared_answers.erase(answers);
          }
        }
      }
    }
    // Idle addresses are removed so that the map does not grow with each address ever served.
    if (use != by_address_.end() && use->second.held == 0 && use->second.shared_answers.empty()) {
      by_address_.erase(use);
    }
    if (!line_.empty()) granted = serve_line();
  }
  // Woken and let go outside the lock: a ticket nobody holds any more gives its hold back here.
  for (auto& ticket : granted) ticket->wake_();
}

}  // namespace lumenark::cast
