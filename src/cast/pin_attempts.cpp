/*
 * Decides how long a PIN check must wait, and books each admitted check as a miss before its
 * outcome is known. `admit` works out the peer's back-off and the shared token, takes the later of
 * the two, and returns an Admission that the caller hands back to `record` or `withdraw` to undo
 * the booking. Peers with misses and trusted peers each have a map paired with a recency list,
 * whose iterators are stored in the map entries, so both must change together under the mutex.
 */
#include "cast/pin_attempts.h"

#include <algorithm>

namespace lumenark::cast {

PinAttempts::PinAttempts(Clock::duration unit, std::size_t max_peers, PinBudget budget,
                         std::function<void()> on_budget_spent)
    : unit_(unit),
      max_peers_(std::max<std::size_t>(max_peers, 1)),
      budget_(PinBudget{budget.window, budget.free_misses, std::max<std::uint32_t>(budget.tokens, 1),
                        budget.trusted_for}),
      on_budget_spent_(std::move(on_budget_spent)) {}

PinAttempts::Clock::duration PinAttempts::peer_delay(std::uint32_t misses) const {
  if (misses < kFreeAttempts) return Clock::duration::zero();
  std::uint32_t doublings = misses - kFreeAttempts;
  // 5 earlier misses give 1 unit, 9 give 16, and 10 give 30 instead of 32. Testing for 5 doublings
  // first also keeps the shift within the width of the type when the count is large.
  std::uint32_t units = doublings >= 5 ? kMaxDelayUnits : std::min(1u << doublings, kMaxDelayUnits);
  return units * unit_;
}

bool PinAttempts::trusted(const std::string& peer, Clock::time_point now) const {
  auto it = trusted_.find(peer);
  return it != trusted_.end() && now - it->second.at < budget_.trusted_for;
}

PinAttempts::Admission PinAttempts::admit(const std::string& peer, Clock::time_point now, Clock::duration max_wait) {
  bool just_spent = false;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    while (!global_misses_.empty() && now - global_misses_.front() >= budget_.window) global_misses_.pop_front();
    // Counted before this check adds its own miss: with 20 free misses the 20th check still passes
    // freely and the 21st needs a token.
    const bool spent = global_misses_.size() >= budget_.free_misses;
    if (spent && !budget_spent_) {
      just_spent = true;
      last_token_ = now;  // the first token comes one interval after the budget ran out
    }
    budget_spent_ = spent;

    auto it = peers_.find(peer);
    const std::uint32_t misses = it == peers_.end() ? 0 : it->second.misses;
    const Clock::duration delay = peer_delay(misses);
    Clock::time_point ready = now;
    // Starting from the peer's last reserved time makes simultaneous checks queue: after 5 misses,
    // three arriving together are ready at 1, 3 and 7 s.
    if (delay > Clock::duration::zero()) ready = std::max(now, it->second.ready_at) + delay;
    Clock::time_point token{};
    const bool needs_token = spent && !trusted(peer, now);
    if (needs_token) {
      // Idle time saves up no tokens. With one a minute, a check after ten quiet minutes gets its
      // token at once, but the next still waits a minute.
      token = std::max(now, last_token_ + budget_.window / budget_.tokens);
      ready = std::max(ready, token);
    }
    if (ready - now > max_wait) {
      admission.ready = ready;
    } else {
      admission = Admission{true, ready, now};
      // The earlier values are kept so that `withdraw` can restore them.
      admission.token_before = last_token_;
      if (it != peers_.end()) admission.peer_ready_before = it->second.ready_at;
      if (needs_token) {
        last_token_ = token;
        admission.token = token;
      }
      if (it == peers_.end()) {
        recent_.push_front(peer);
        it = peers_.emplace(peer, Entry{}).first;
        it->second.order = recent_.begin();
        if (peers_.size() > max_peers_) {
          peers_.erase(recent_.back());
          recent_.pop_back();
        }
      } else {
        // Splicing moves the node without invalidating the iterator stored in the entry.
        recent_.splice(recent_.begin(), recent_, it->second.order);
      }
      Entry& entry = it->second;
      // Stops at the maximum, since wrapping to 0 would end the back-off.
      if (entry.misses < UINT32_MAX) ++entry.misses;
      if (delay > Clock::duration::zero()) entry.ready_at = ready;
      global_misses_.push_back(now);
    }
  }
  // Called after the lock is released, so the callback may use this object without deadlocking.
  if (just_spent && on_budget_spent_) on_budget_spent_();
  return admission;
}

void PinAttempts::take_back_miss(const Admission& admission) {
  // Its own miss is among the newest; one already out of the window has nothing to take back.
  auto it = std::find(global_misses_.rbegin(), global_misses_.rend(), admission.missed_at);
  // A reverse iterator's base lies one element past the one it refers to, hence the step before
  // converting.
  if (it != global_misses_.rend()) global_misses_.erase(std::next(it).base());
}

void PinAttempts::withdraw(const std::string& peer, const Admission& admission) {
  std::lock_guard lock(mutex_);
  take_back_miss(admission);
  auto it = peers_.find(peer);
  if (it != peers_.end() && it->second.misses > 0) {
    --it->second.misses;
    // Equality means that no later check has queued behind this one; otherwise the later
    // reservation stays.
    if (it->second.ready_at == admission.ready) it->second.ready_at = admission.peer_ready_before;
  }
  if (admission.token != Clock::time_point{} && last_token_ == admission.token) last_token_ = admission.token_before;
}

void PinAttempts::record(const std::string& peer, bool right, const Admission& admission, Clock::time_point now) {
  if (!right) return;
  std::lock_guard lock(mutex_);
  // A right PIN was counted as a miss on arrival; take that one back.
  take_back_miss(admission);
  auto known = trusted_.find(peer);
  if (known == trusted_.end()) {
    trusted_recent_.push_front(peer);
    known = trusted_.emplace(peer, Trusted{now, trusted_recent_.begin()}).first;
    if (trusted_.size() > max_peers_) {
      trusted_.erase(trusted_recent_.back());
      trusted_recent_.pop_back();
    }
  } else {
    known->second.at = now;
    trusted_recent_.splice(trusted_recent_.begin(), trusted_recent_, known->second.order);
  }
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  // The list node goes first, because its iterator is stored in the map entry erased next.
  recent_.erase(it->second.order);
  peers_.erase(it);
}

std::size_t PinAttempts::peer_count() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

std::uint32_t PinAttempts::misses(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? 0 : it->second.misses;
}

}  // namespace lumenark::cast
