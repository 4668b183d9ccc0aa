// The program's entry: runs start-up on the main thread and ends with the event loop's exit code.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "app/startup_owners.h"
#include "shell/testing/test_backend.h"

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The per-user folders, as the desktop shell resolves them.
lumenark::shell::Paths user_paths() {
  std::string home = env_or("HOME", "/tmp");
  std::string data = env_or("XDG_DATA_HOME", home + "/.local/share");
  std::string state = env_or("XDG_STATE_HOME", home + "/.local/state");
  lumenark::shell::Paths p;
  p.home = home;
  p.roaming_data = data + "/com.lumenark.app";
  p.local_data = state + "/com.lumenark.app";
  p.log_dir = p.local_data + "/logs";
  p.resource_dir = env_or("LUMENARK_RESOURCE_DIR", "");
  return p;
}

}  // namespace

int main() {
  // Until the desktop shell's window backend is built in, the program starts on the in-process shell:
  // it goes through the whole start-up and ends as soon as the loop is ready.
  std::printf("lumenark: no desktop shell backend yet; starting on the in-process shell\n");
  std::fflush(stdout);
  auto shell = lumenark::shell::testing::TestShell::create(
      {.main_thread = lumenark::shell::testing::MainThread::kCaller, .exit_when_ready = true});
  shell->set_paths(user_paths());

  lumenark::app::StartupHooks hooks;
  hooks.backend = shell->backend();
  hooks.register_commands = lumenark::app::register_owner_commands;
  int code = lumenark::app::run_app(std::move(hooks));
  return code;
}
