// A test world for the output windows: the in-process shell with a display list and window `main`,
// and follow-ups that are recorded instead of slept, so a test runs the deferred work when it says.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/outputs/follow_up.h"
#include "shell/shell.h"
#include "shell/testing/test_backend.h"

namespace lumenark::outputs::testing {

class RecordedFollowUps final : public FollowUps {
 public:
  void after(std::chrono::nanoseconds delay, std::function<void()> work) override;
  std::vector<std::chrono::nanoseconds> delays() const;
  // Runs every recorded follow-up on a thread of its own, as the real ones run, and joins them.
  void run_all();

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> delays_;  // guarded by mu_
  std::vector<std::function<void()>> pending_;    // guarded by mu_
};

class OutputsWorld {
 public:
  // Builds the app with window `main` (1360 x 860) on the primary display of `displays`, and
  // `invoke_handler` for the calls a test makes through the shell.
  explicit OutputsWorld(std::vector<shell::DisplayDescription> displays, std::size_t primary = 0,
                        shell::InvokeHandler invoke_handler = {});
  ~OutputsWorld();

  shell::App& app() { return *app_; }
  shell::testing::TestShell& shell() { return *shell_; }
  RecordedFollowUps& follow_ups() { return follow_ups_; }

  // The operations carried out on window `label`, as "op" or "op[args]", after everything posted ran.
  std::vector<std::string> ops(const std::string& label);
  void clear_ops();
  // Makes window `label` cover display `display` as the window manager would.
  void put_fullscreen_on(const std::string& label, const shell::DisplayDescription& display);
  void put_floating_on(const std::string& label, const shell::DisplayDescription& display);

 private:
  std::shared_ptr<shell::testing::TestShell> shell_;
  std::unique_ptr<shell::App> app_;
  RecordedFollowUps follow_ups_;
};

}  // namespace lumenark::outputs::testing
