// An application handle for cast tests: a real async runtime, no windows, and a record of every
// event sent to a window. Events are handed over at once, or held in the lanes of a real window
// queue until the test hands them over, as for a busy console page. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/event_lanes.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace lumenark::cast::testing {

struct SentEvent {
  std::string window;
  std::string event;
  shell::Json payload;
  std::string lane;  // the lane it waited in; empty: the window's general lane
};

class FakeApp : public shell::App {
 public:
  FakeApp() : runtime_(4, 2) {}
  // The program's own pool sizes are 8 and 16.
  FakeApp(std::size_t workers, std::size_t blocking_workers) : runtime_(workers, blocking_workers) {}
  // The workers go first: a handler still running may emit an event.
  ~FakeApp() override { runtime_.shutdown(); }

  Result<shell::WindowPtr> build_window(const shell::WindowSpec&) override { return fail("no windows"); }
  shell::WindowPtr get_window(const std::string&) override { return nullptr; }
  std::vector<shell::WindowPtr> windows() override { return {}; }
  Result<std::vector<shell::DisplayDescription>> displays() override {
    return std::vector<shell::DisplayDescription>{};
  }
  Result<std::optional<shell::DisplayDescription>> primary_display() override {
    return std::optional<shell::DisplayDescription>{};
  }
  void emit(const std::string& event, const shell::Json& payload) override { emit_to("", event, payload); }
  void emit_to(const std::string& window, const std::string& event, const shell::Json& payload) override {
    emit_to_lane(window, event, payload, shell::EventLane{});
  }
  // Handed over at once, unless events are held.
  void emit_to_lane(const std::string& window, const std::string& event, const shell::Json& payload,
                    const shell::EventLane& lane, std::shared_ptr<shell::EventHandover> handover = nullptr) override {
    std::vector<std::shared_ptr<shell::EventHandover>> dropped;
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      held = holding_;
      if (held) {
        // The queue keeps a key of the event; the event itself waits beside it.
        const std::string key = std::to_string(++held_seq_);
        held_events_[key] = {window, event, payload, lane.name};
        held_.push(lane, key, std::move(handover));
        dropped = held_.take_dropped();
      }
    }
    for (auto& h : dropped) h->tell(false);
    if (held) return;
    if (handover && !handover->take()) return;
    record({window, event, payload, lane.name});
    if (handover) handover->tell(true);
  }
  // From now on events wait in the lanes of a real window queue until deliver_next() hands them
  // to the "page", as for a console page that is busy.
  void hold_events() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Held events waiting in `lane`.
  std::size_t held_in(const std::string& lane) {
    std::lock_guard lock(mutex_);
    return held_.waiting_in(lane);
  }
  // Hands the next waiting event over (in the queue's order); answers false when none waits.
  bool deliver_next() {
    std::optional<shell::WaitingEvents::Next> next;
    std::vector<std::shared_ptr<shell::EventHandover>> dropped;
    SentEvent sent;
    {
      std::lock_guard lock(mutex_);
      next = held_.pop();
      dropped = held_.take_dropped();
      if (next) sent = held_events_.at(next->script);
    }
    for (auto& h : dropped) h->tell(false);
    if (!next) return false;
    record(std::move(sent));
    if (next->handover) next->handover->tell(true);
    return true;
  }

  void run_on_main(std::function<void()> work) override { work(); }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override {}
  void request_restart() override {}
  shell::Runtime& runtime() override { return runtime_; }
  const shell::StateRegistry& states() const override { return states_; }
  const shell::Paths& paths() const override { return paths_; }
  // Set up before the app is shared with other threads.
  shell::StateRegistry& mutable_states() { return states_; }
  void set_paths(shell::Paths paths) { paths_ = std::move(paths); }
  // The cast service never reads the application context.
  const config::AppContext& context() const override { std::abort(); }

  // Waits until at least `count` events were sent; answers all of them so far.
  std::vector<SentEvent> wait_events(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<SentEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(SentEvent sent) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(sent));
    }
    changed_.notify_all();
  }

  shell::Runtime runtime_;
  shell::StateRegistry states_;
  shell::Paths paths_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
  bool holding_ = false;           // guarded by mutex_
  shell::WaitingEvents held_;      // guarded by mutex_
  std::map<std::string, SentEvent> held_events_;  // guarded by mutex_; by their key in held_
  std::uint64_t held_seq_ = 0;     // guarded by mutex_
};

}  // namespace lumenark::cast::testing
