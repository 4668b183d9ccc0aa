// The program's start: configures the shell builder (the two managed states, the plugins in order,
// the set-up hook, the command dispatcher), builds the application context on its own 8 MiB thread,
// builds the shell from it and runs the event loop. Runs on the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "app/command_table.h"
#include "config/app_context.h"
#include "shell/shell.h"

namespace lumenark::app {

inline constexpr std::size_t kContextStackBytes = 8388608;
inline constexpr const char* kContextThreadName = "gen-app-context";  // at most 15 bytes on Linux
inline constexpr std::string_view kContextThreadError = "unable to create thread with 8MiB stack";
inline constexpr int kPanicExitCode = 101;

// Writes `message` to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

// Runs `work` on a new thread named kContextThreadName with a stack of `stack_bytes`, and joins it at
// once. A thread that cannot be started is fatal (kContextThreadError); an exception escaping `work`
// writes a line to standard error and ends the process at once with status 101.
void run_on_context_thread(const std::function<void()>& work, std::size_t stack_bytes = kContextStackBytes);

// What start-up takes from outside, so the same sequence runs on the real shell and in tests.
struct StartupHooks {
  std::unique_ptr<shell::Backend> backend;
  // Fills the command registry: one registration call per owner module.
  std::function<Status(CommandRegistry&)> register_commands;
  // The embedded front end and the compiled permission table; run on the context thread. Empty: none.
  std::function<std::shared_ptr<const config::AssetBundle>()> assets;
  std::function<std::shared_ptr<const config::PermissionTable>()> permissions;
  // The run-event callback (the Exit handling of the application core); empty: ignore run events.
  shell::RunEventHandler on_run_event;
  // Observers for tests: each start-up step's name as it begins, and the app once built.
  std::function<void(std::string_view step)> trace;
  std::function<void(shell::App&)> on_built;
  // The real program ends the process as soon as the loop ends, with its exit code: threads that end
  // with the process (capture, streaming, the cast service) never outlive the App they use.
  bool end_process_after_run = false;
};

// The start-up sequence; answers the event loop's exit code (the process then ends with it).
// A failure to build the shell is fatal.
int run_app(StartupHooks hooks);

}  // namespace lumenark::app
