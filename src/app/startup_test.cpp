/*
 * Drives run_app with hooks that record what happens, on an in-process shell whose main thread is
 * the test thread. The first test collects step names, thread properties and app state during the
 * run and compares most of them after run_app returns. The death tests cover the fatal paths,
 * where a child process must exit with 101 and the expected text on standard error.
 */
#include "app/startup.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "cast/cast_state.h"
#include "search/app_state.h"
#include "shell/plugins/log/log.h"
#include "shell/testing/test_backend.h"

namespace lumenark::app {
namespace {

using shell::testing::MainThread;
using shell::testing::TestShell;

// Gives the shell a log folder with the process id in its name, so test processes running side by
// side do not share files. The path is set before the backend is handed to run_app, because the
// log plugin is set up during that run.
std::shared_ptr<TestShell> caller_shell() {
  shell::testing::TestShellOptions options;
  options.main_thread = MainThread::kCaller;
  auto shell = TestShell::create(options);
  shell::Paths paths = shell->paths();
  paths.log_dir = (std::filesystem::path(::testing::TempDir()) / ("startup-logs-" + std::to_string(::getpid()))).string();
  shell->set_paths(paths);
  return shell;
}

TEST(Startup, RunsItsStepsInOrderAndLeavesOnlyTheMainWindow) {
  auto shell = caller_shell();
  std::vector<std::string> steps;
  std::string context_thread_name;
  std::size_t context_stack_bytes = 0;
  bool context_on_main = true;

  StartupHooks hooks;
  hooks.backend = shell->backend();
  hooks.trace = [&](std::string_view step) { steps.emplace_back(step); };
  hooks.register_commands = [&](CommandRegistry& registry) {
    // This entry comes from the hook and not from `trace`, as do "built" and "exit". Its place in
    // the list shows that registration happens inside the "invoke handler" step.
    steps.emplace_back("register commands");
    return registry.add("get_local_ip", [] { return Json::array({"192.168.1.20"}); });
  };
  // This hook serves as a probe: it runs on the context thread, so it can read that thread's name
  // and stack size. Returning null leaves the context without a permission table.
  hooks.permissions = [&]() -> std::shared_ptr<const config::PermissionTable> {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    context_thread_name = name;
    pthread_attr_t attr;
    // Reads the attributes of the running thread, not the defaults; the filled object must be
    // destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &context_stack_bytes);
    pthread_attr_destroy(&attr);
    context_on_main = shell->on_main_thread();
    return nullptr;
  };
  hooks.on_built = [&](shell::App& app) {
    steps.emplace_back("built");
    auto cast = app.states().get<cast::CastServer>();
    // A failed ASSERT returns from this lambda only. run_app then carries on, and the test still
    // counts as failed.
    ASSERT_NE(cast, nullptr);
    EXPECT_FALSE(cast->running.has_value());
    EXPECT_FALSE(cast->stored_pin.has_value());
    auto search = app.states().get<search::AppState>();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->index, nullptr);

    ASSERT_EQ(app.windows().size(), 1u);
    auto main = app.get_window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title().value(), "Lumenark - Wayfarer's Edition");
    EXPECT_EQ(main->inner_rect().value().size, (shell::PhysicalSize{1360, 860}));
    EXPECT_EQ(app.context().product_info.version.minor, 4u);

    // The dispatcher is the invoke handler; plugins answer under their own names.
    EXPECT_EQ(shell->call("get_local_ip").json, Json::array({"192.168.1.20"}));
    // Only get_local_ip was given a body above, so this command gets the dispatcher's error
    // answer.
    EXPECT_EQ(shell->call("get_system_info").error, "get_system_info is not available yet");
    EXPECT_EQ(shell->call("plugin:dialog|message").error, "there is no display to show a dialog on");
  };
  hooks.on_run_event = [&](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::kExit) steps.emplace_back("exit");
  };

  // end_process_after_run keeps its default of false; otherwise the process would end inside
  // run_app and the checks below would not run.
  EXPECT_EQ(run_app(std::move(hooks)), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"builder", "manage CastServer", "plugins", "setup", "manage AppState",
                                             "invoke handler", "register commands", "context", "build", "built",
                                             "run", "exit"}));
  EXPECT_EQ(shell->initialized_plugins(),
            (std::vector<std::string>{"log", "dialog", "fs", "opener", "updater", "process"}));
  EXPECT_EQ(context_thread_name, kContextThreadName);
  // 8 * 1024 * 1024 = 8388608, the default stack size of run_on_context_thread.
  EXPECT_EQ(context_stack_bytes, 8388608u);
  EXPECT_FALSE(context_on_main);
  // The log facility writes to the app's log folder.
  EXPECT_EQ(log::file_path(), (std::filesystem::path(shell->paths().log_dir) / std::string(log::kFileName)).string());
  std::filesystem::remove_all(shell->paths().log_dir);
}

TEST(StartupDeathTest, ContextPanicEndsTheProcessWith101) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // plain fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_on_context_thread([] { throw std::runtime_error("bad version"); }), ::testing::ExitedWithCode(101),
              "the generated application context panicked during creation");
}

TEST(StartupDeathTest, AContextThreadThatCannotStartIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A stack of 2^62 bytes cannot be provided, so the failure comes before the empty work could
  // run. The shift starts from a size_t because an int is too narrow for it.
  EXPECT_EXIT(run_on_context_thread([] {}, std::size_t{1} << 62), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack");
}

TEST(StartupDeathTest, AShellThatCannotBeBuiltIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The shell is created inside the statement, so it belongs to the child process. The optional
  // hooks stay empty, and start-up must still get through the context step to reach the failing
  // build.
  EXPECT_EXIT(
      {
        auto shell = caller_shell();
        shell->fail_build("no display");
        StartupHooks hooks;
        hooks.backend = shell->backend();
        run_app(std::move(hooks));
      },
      ::testing::ExitedWithCode(101), "error while running the application: no display");
}

}  // namespace
}  // namespace lumenark::app
