// The program's entry: runs start-up on the main thread, on the GTK desktop shell, and ends with the
// event loop's exit code.
#include <memory>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "app/startup_owners.h"
#include "config/assets.h"
#include "config/permissions.h"
#include "monitor/exit_handler.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/startup_marks.h"

int main() {
  lumenark::shell::startup_mark("main");
  lumenark::app::StartupHooks hooks;
  if (lumenark::shell::startup_marks_on()) {
    hooks.trace = [](std::string_view step) { lumenark::shell::startup_mark("run_app:" + std::string(step)); };
  }
  hooks.backend = lumenark::shell::gtk::make_gtk_backend();
  hooks.register_commands = lumenark::app::register_owner_commands;
  hooks.on_run_event = lumenark::monitor::on_run_event;
  hooks.assets = [] { return lumenark::config::embedded_asset_bundle(); };
  hooks.permissions = [] {
    return std::make_shared<const lumenark::config::PermissionTable>(lumenark::config::build_permission_table());
  };
  hooks.end_process_after_run = true;
  return lumenark::app::run_app(std::move(hooks));
}
