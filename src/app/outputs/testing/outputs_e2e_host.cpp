// The real GTK shell and front end with the output-window commands behind a small invoke handler, for
// the end-to-end test under a virtual display. Run it with LUMENARK_PAGE_SCRIPT set.
#include <cstdio>

#include "app/outputs/commands.h"
#include "config/assets.h"
#include "config/icon.h"
#include "config/permissions.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/runtime.h"
#include "shell/plugins/process/process_plugin.h"

using namespace lumenark;
using namespace lumenark::shell;

namespace {

void answer(const Responder& responder, const Result<outputs::AnswerJson>& result) {
  if (result.ok()) {
    responder.resolve(Json(*result));
  } else {
    responder.reject(result.message());
  }
}

bool output_commands(CommandCall&& call) {
  App& app = *call.app;
  Json args = std::get_if<Json>(&call.payload) ? std::get<Json>(call.payload) : Json::object();
  auto text = [&](const char* key) { return args.value(key, std::string()); };
  if (call.name == "open_output_window") {
    std::optional<std::uint64_t> index;
    if (args.contains("monitorIndex") && args["monitorIndex"].is_number_unsigned()) index = args["monitorIndex"];
    std::optional<bool> floating;
    if (args.contains("floating") && args["floating"].is_boolean()) floating = args["floating"];
    app.runtime().spawn([&app, label = text("label"), index, floating, responder = call.responder] {
      answer(responder, outputs::cmd_open_output_window(app, label, index, floating));
    });
  } else if (call.name == "close_output_window") {
    app.runtime().spawn([&app, label = text("label"), responder = call.responder] {
      answer(responder, outputs::cmd_close_output_window(app, label));
    });
  } else if (call.name == "open_outputs") {
    answer(call.responder, outputs::cmd_open_outputs(app));
  } else if (call.name == "get_available_monitors") {
    answer(call.responder, outputs::cmd_get_available_monitors(app));
  } else {
    return false;
  }
  return true;
}

}  // namespace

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
  builder.plugin(plugins::make_process_plugin()).invoke_handler(output_commands);
  auto app = builder.build(nullptr);
  if (!app.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", app.message().c_str());
    return 1;
  }
  return builder.run(**app, [](App&, const RunEvent&) {});
}
