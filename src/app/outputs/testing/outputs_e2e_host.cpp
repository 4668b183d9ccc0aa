// The real GTK shell and front end with the program's command dispatcher and every registered command
// body, for the end-to-end test under a virtual display. Run it with LUMENARK_PAGE_SCRIPT set.
#include <cstdio>
#include <memory>

#include "app/dispatch.h"
#include "app/startup_owners.h"
#include "config/assets.h"
#include "config/icon.h"
#include "config/permissions.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/runtime.h"
#include "shell/plugins/process/process_plugin.h"

using namespace lumenark;
using namespace lumenark::shell;

int main() {
  gtk::GtkShellOptions options;
  options.product_name = "Lumenark - Wayfarer's Edition";
  options.version = "1.4.1";
  WindowSpec main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.title = "Lumenark - Wayfarer's Edition";
  main_window.width = 1360;
  main_window.height = 860;
  options.windows.push_back(main_window);
  options.assets = config::embedded_asset_bundle();
  options.permissions = std::make_shared<const config::PermissionTable>(config::build_permission_table());

  auto registry = std::make_shared<app::CommandRegistry>();
  if (Status registered = app::register_owner_commands(*registry); !registered.ok()) {
    std::fprintf(stderr, "%s\n", registered.message().c_str());
    return 1;
  }
  Builder builder(gtk::make_gtk_backend(std::move(options)));
  builder.plugin(plugins::make_process_plugin()).invoke_handler(app::make_invoke_dispatch(registry));
  auto app = builder.build(nullptr);
  if (!app.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", app.message().c_str());
    return 1;
  }
  return builder.run(**app, [](App&, const RunEvent&) {});
}
