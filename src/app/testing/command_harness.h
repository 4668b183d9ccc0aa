// A test harness for command bodies: the in-process shell with both managed states, the main window
// of the real configuration and the real dispatcher over a registry the test fills. Calls go in as a
// page makes them and the answers come back as the page would see them.
#pragma once

#include <functional>
#include <memory>

#include "app/command_table.h"
#include "shell/testing/test_backend.h"

namespace lumenark::app::testing {

class CommandHarness {
 public:
  // `register_bodies` fills the registry (e.g. a module's own registration function). By default the
  // test thread is the main thread: posted window operations run while the test waits for an answer.
  explicit CommandHarness(std::function<Status(CommandRegistry&)> register_bodies,
                          shell::testing::TestShellOptions options = caller_main_thread());
  ~CommandHarness();

  static shell::testing::TestShellOptions caller_main_thread();

  // The registration's outcome; the harness runs either way (unregistered commands are not available).
  const Status& registered() const { return registered_; }

  shell::testing::TestShell& shell() { return *shell_; }
  shell::App& app() { return *app_; }

  shell::InvokeResponse call(const std::string& name, Json args = Json::object(),
                             const std::string& window_label = std::string(config::kMainWindowLabel));
  shell::InvokeResponse call_bytes(const std::string& name, shell::Bytes body, shell::Headers headers = {},
                                   const std::string& window_label = std::string(config::kMainWindowLabel));

 private:
  std::shared_ptr<shell::testing::TestShell> shell_;
  std::unique_ptr<shell::App> app_;
  Status registered_;
};

}  // namespace lumenark::app::testing
