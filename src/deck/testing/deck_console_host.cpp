// Stand-in program for the deck console test: the real GTK shell and front end with the deck commands
// behind its invoke handler.
#include <cstdio>

#include "config/assets.h"
#include "config/icon.h"
#include "config/permissions.h"
#include "deck/deck_commands.h"
#include "shell/gtk/gtk_backend.h"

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

  Builder builder(gtk::make_gtk_backend(std::move(options)));
  builder.invoke_handler([](CommandCall&& call) {
    if (call.name == "deck_import") return deck::run_deck_import(std::move(call)), true;
    if (call.name == "deck_keep") return deck::run_deck_keep(std::move(call)), true;
    if (call.name == "deck_read") return deck::run_deck_read(std::move(call)), true;
    if (call.name == "deck_delete") return deck::run_deck_delete(std::move(call)), true;
    if (call.name == "deck_apps") return deck::run_deck_apps(std::move(call)), true;
    return false;
  });
  auto app = builder.build(nullptr);
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.message().c_str());
    return 1;
  }
  return builder.run(**app, [](App&, const RunEvent&) {});
}
