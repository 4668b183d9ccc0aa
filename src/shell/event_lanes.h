// How events wait for a page that is slower than their senders: the lane an event travels in, the
// handover its sender shares with the window's queue, and the queue's waiting events by lane.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumenark::shell {

// How an event waits for a page that is slower than its senders: events of one lane give way only to
// each other. A latest-only lane keeps just its newest waiting event; any other keeps `max_waiting`
// and drops its own oldest.
struct EventLane {
  std::string name;  // empty: the window's general lane
  std::size_t max_waiting = 64;
  bool latest_only = false;
  // The events of such a lane reach the page before those of every other lane (among themselves in
  // order of arrival), so what a person waits on never queues behind a flood of anything else.
  bool goes_first = false;
  // An event that waited longer than this is dropped instead of delivered; zero: no limit. What its
  // sender gave up on is then never carried out late by a page that was stuck.
  std::chrono::steady_clock::duration max_wait{};
};

// What becomes of one event sent in a lane, shared by its sender and the window's queue. Exactly one
// of three things happens: the queue takes it for the page, the queue drops it (its lane's bound or
// wait limit, no page to take it), or its sender withdraws it while it still waits. `told` hears
// true once its script has been handed to the page, false when it was dropped; a withdrawn event is
// not told. Any thread; `told` runs on the thread that took the event, outside the queue's lock.
class EventHandover {
 public:
  explicit EventHandover(std::function<void(bool handed)> told = {}) : told_(std::move(told)) {}
  EventHandover(const EventHandover&) = delete;
  EventHandover& operator=(const EventHandover&) = delete;

  // The queue's side: answers false when the sender withdrew the event first (it is then skipped).
  bool take() {
    State expected = State::kWaiting;
    return state_.compare_exchange_strong(expected, State::kTaken);
  }
  // The sender's side: answers true when the event was withdrawn before the queue took it.
  bool withdraw() {
    State expected = State::kWaiting;
    return state_.compare_exchange_strong(expected, State::kWithdrawn);
  }
  // REQUIRES: take() answered true on this thread. Tells the sender, once.
  void tell(bool handed) {
    if (auto told = std::exchange(told_, nullptr)) told(handed);
  }

 private:
  enum class State { kNone = 0, kWaiting, kTaken, kWithdrawn };
  std::atomic<State> state_{State::kWaiting};
  std::function<void(bool)> told_;  // touched only by whoever took the event
};

// The events waiting for one window's page while it is slower than their senders. Each event comes
// in a lane, and lanes give way only within themselves: a latest-only lane keeps its newest event
// alone (a newer state makes a waiting one stale); any other lane keeps at most its bound and drops
// its own oldest. So a flood in one lane never pushes out another's events. Events of the lanes that
// go first leave before all others; within each of the two groups they leave in order of arrival.
// An event past its lane's wait limit, or withdrawn by its sender, is skipped when its turn comes.
// Not thread-safe: the window's event queue guards it.
class WaitingEvents {
 public:
  using Clock = std::chrono::steady_clock;

  // Queues `script` at the back of its group. Answers whether an event of the lane was dropped to
  // make room (a replaced latest-only event is not a drop).
  bool push(const EventLane& lane, std::string script, std::shared_ptr<EventHandover> handover = nullptr,
            Clock::time_point now = Clock::now());

  // The next script for the page, taken out, with its handover (already taken for the page; the
  // caller tells its sender). Withdrawn and expired events on the way are skipped.
  struct Next {
    std::string script;
    std::shared_ptr<EventHandover> handover;
  };
  std::optional<Next> pop(Clock::time_point now = Clock::now());

  // The handovers of events dropped since the last call, taken for their senders: the caller tells
  // each of them false once it has let go of the queue's lock.
  std::vector<std::shared_ptr<EventHandover>> take_dropped() { return std::exchange(dropped_, {}); }

  bool empty() const { return first_.empty() && rest_.empty(); }
  std::size_t size() const { return first_.size() + rest_.size(); }
  std::size_t waiting_in(const std::string& lane) const;

 private:
  struct Entry {
    std::string lane;
    std::string script;
    std::shared_ptr<EventHandover> handover;
    std::optional<Clock::time_point> expires;
  };
  void erase_first_of(std::deque<Entry>& entries, const std::string& lane);
  void forget(const std::string& lane);
  // Records a dropped event's handover for its sender, unless the sender withdrew it.
  void drop(Entry& entry);

  std::deque<Entry> first_;  // the lanes that go first
  std::deque<Entry> rest_;
  std::map<std::string, std::size_t> counts_;  // waiting events by lane; no zero counts
  std::vector<std::shared_ptr<EventHandover>> dropped_;
};

}  // namespace lumenark::shell
