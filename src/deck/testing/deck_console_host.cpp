// Stand-in program for the deck console test: the real GTK shell and front end with the deck commands
// behind the command dispatcher.
#include <cstdio>

#include "config/assets.h"
#include "config/icon.h"
#include "config/permissions.h"
#include "app/dispatch.h"
#include "deck/deck_commands.h"
#include "shell/gtk/gtk_backend.h"

using namespace lumenark;
using namespace lumenark::shell;

// Fills in the options, registers the deck commands, connects them to the shell through the
// dispatcher and runs the event loop, whose result becomes the exit code.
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

  // The options are moved away here, so windows, assets and permissions must be set before this
  // line.
  Builder builder(gtk::make_gtk_backend(std::move(options)));
  auto registry = std::make_shared<app::CommandRegistry>();
  // A failed registration ends the program with code 1 before the app is built.
  if (auto added = deck::register_deck_commands(*registry); !added.ok()) {
    std::fprintf(stderr, "%s\n", added.message().c_str());
    return 1;
  }
  builder.invoke_handler(app::make_invoke_dispatch(registry));
  auto app = builder.build(nullptr);
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.message().c_str());
    return 1;
  }
  // Run events need no handling here, so the callback is empty.
  return builder.run(**app, [](App&, const RunEvent&) {});
}
