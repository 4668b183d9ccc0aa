/*
 * Assembles a small app around the in-process shell: the constructor fills a registry, adds the
 * managed states and the dispatcher to a builder, and keeps the built app. The call functions then
 * send commands through the shell and return the finished responses.
 */
#include "app/testing/command_harness.h"

#include "app/dispatch.h"
#include "cast/cast_state.h"
#include "config/app_config.h"
#include "search/app_state.h"

namespace lumenark::app::testing {

shell::testing::TestShellOptions CommandHarness::caller_main_thread() {
  shell::testing::TestShellOptions options;
  options.main_thread = shell::testing::MainThread::kCaller;
  return options;
}

// Neither failure is thrown: a registration error is kept in registered_, and a failed build
// leaves app_ null, in which case app() must not be used.
CommandHarness::CommandHarness(std::function<Status(CommandRegistry&)> register_bodies,
                               shell::testing::TestShellOptions options)
    : shell_(shell::testing::TestShell::create(options)) {
  auto registry = std::make_shared<CommandRegistry>();
  if (register_bodies) registered_ = register_bodies(*registry);
  shell::Builder builder(shell_->backend());
  builder.manage(std::make_shared<cast::CastServer>()).manage(std::make_shared<search::AppState>());
  builder.invoke_handler(make_invoke_dispatch(registry));
  // The context is built on the calling thread, with neither assets nor a permission table.
  auto context = std::make_shared<const config::AppContext>(config::build_app_context(nullptr, nullptr));
  auto app = builder.build(context);
  if (app.ok()) app_ = std::move(app).value();
}

// The app goes before the shell whose backend it was built on.
CommandHarness::~CommandHarness() { app_.reset(); }

shell::InvokeResponse CommandHarness::call(const std::string& name, Json args, const std::string& window_label) {
  return shell_->call(name, std::move(args), window_label);
}

shell::InvokeResponse CommandHarness::call_bytes(const std::string& name, shell::Bytes body, shell::Headers headers,
                                                 const std::string& window_label) {
  // The call only yields a pending answer; waiting through the shell makes this function
  // synchronous.
  auto answer = shell_->invoke_bytes(name, std::move(body), std::move(headers), window_label);
  return shell_->wait(answer);
}

}  // namespace lumenark::app::testing
