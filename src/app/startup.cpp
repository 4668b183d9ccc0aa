/*
 * Runs start-up as one straight sequence: run_app fills a single shell builder from the caller's
 * hooks, obtains the application context from a helper thread it waits for, then builds the app
 * and enters the event loop. State, plugins and the command dispatcher go into the builder before
 * the build. Start-up errors end the process through std::_Exit, so destructors and atexit
 * handlers do not run on those paths.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/dispatch.h"
#include "app/startup_plugins.h"
#include "cast/cast_state.h"
#include "config/app_config.h"
#include "search/app_state.h"
#include "shell/plugins/log/log.h"

namespace lumenark::app {
namespace {

// Carries the callable through the void* argument of the thread. It borrows both pointers'
// targets, which stay valid because the starter joins before its locals go away.
struct ThreadWork {
  const std::function<void()>* work;
};

void* context_thread_entry(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  // Exceptions have to stop here: one that left a thread's entry function would end in
  // std::terminate, not in the chosen exit code.
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(kPanicExitCode);
  } catch (...) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::fflush(stderr);
    std::_Exit(kPanicExitCode);
  }
  return nullptr;
}

}  // namespace

void fatal(std::string_view message) {
  std::fflush(stdout);
  // A string_view need not end in a null byte, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(kPanicExitCode);
}

void run_on_context_thread(const std::function<void()>& work, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal(kContextThreadError);
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    fatal(kContextThreadError);
  }
  ThreadWork job{&work};
  pthread_t thread;
  int started = pthread_create(&thread, &attr, context_thread_entry, &job);
  // The attributes are released before the result is checked, so success and failure share this
  // one call.
  pthread_attr_destroy(&attr);
  if (started != 0) fatal(kContextThreadError);
  // The join also makes everything `work` wrote visible to the caller, which lets run_app read
  // `context` without a lock.
  pthread_join(thread, nullptr);
}

int run_app(StartupHooks hooks) {
  auto step = [&](std::string_view name) {
    if (hooks.trace) hooks.trace(name);
  };

  step("builder");
  shell::Builder builder(std::move(hooks.backend));

  step("manage CastServer");
  builder.manage(std::make_shared<cast::CastServer>());

  step("plugins");
  builder.plugin(log::make_log_plugin())
      .plugin(make_dialog_plugin())
      .plugin(make_fs_plugin())
      .plugin(make_opener_plugin())
      .plugin(make_updater_plugin())
      .plugin(make_process_plugin());

  step("setup");
  builder.setup([](shell::App&) { return ok_status(); });

  step("manage AppState");
  builder.manage(std::make_shared<search::AppState>());

  step("invoke handler");
  auto registry = std::make_shared<CommandRegistry>();
  // Without this hook the registry stays empty and start-up continues; a failed registration is
  // fatal before the context is built.
  if (hooks.register_commands) {
    Status registered = hooks.register_commands(*registry);
    if (!registered.ok()) fatal("a command body could not be registered: " + registered.message());
  }
  builder.invoke_handler(make_invoke_dispatch(registry));

  step("context");
  std::shared_ptr<const config::AppContext> context;
  run_on_context_thread([&] {
    auto assets = hooks.assets ? hooks.assets() : nullptr;
    auto permissions = hooks.permissions ? hooks.permissions() : nullptr;
    context = std::make_shared<const config::AppContext>(
        config::build_app_context(std::move(assets), std::move(permissions)));
  });

  step("build");
  auto app = builder.build(context);
  if (!app.ok()) fatal("error while running the application: " + app.message());
  if (hooks.on_built) hooks.on_built(*app.value());

  step("run");
  int exit_code = builder.run(*app.value(), std::move(hooks.on_run_event));
  if (hooks.end_process_after_run) {
    // std::_Exit need not flush stdio buffers, so all output streams are flushed first. Leaving
    // this way also skips the destruction of `app` and `builder`.
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  return exit_code;
}

}  // namespace lumenark::app
