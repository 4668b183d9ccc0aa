// An application handle for cast tests: a real async runtime, no windows, and a record of every
// event sent to a window. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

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
  void emit_to_lane(const std::string& window, const std::string& event, const shell::Json& payload,
                    const shell::EventLane& lane) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({window, event, payload, lane.name});
    }
    changed_.notify_all();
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
  shell::Runtime runtime_;
  shell::StateRegistry states_;
  shell::Paths paths_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

}  // namespace lumenark::cast::testing
