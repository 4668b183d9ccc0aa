// A stand-in program for the shell's end-to-end tests: the real GTK backend, front end, permission
// table and plugins, with an invoke handler of test answers under program command names, so the
// command channel is tested on its own. Run it with LUMENARK_PAGE_SCRIPT set.
//   get_system_info   echoes its arguments with the caller's window label and origin
//   screen_frame      answers the bytes 1, 2, 3, 250
//   cast_status       rejects with "the cast service is not running"
//   audio_push        answers the raw body's size and byte sum and the call's headers
//   cast_publish      emits "cast-message" with its arguments, from a worker thread
//   program_status    queries window main from a worker thread and answers what it saw
//   program_feed      from a worker thread: opens a hidden output window, puts it on the second
//                     display in full screen, closes it, and answers what each step saw
#include <chrono>
#include <numeric>
#include <thread>

#include "config/app_context.h"
#include "config/assets.h"
#include "config/icon.h"
#include "config/permissions.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/runtime.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"

using namespace lumenark;
using namespace lumenark::shell;

namespace {

// Waits (boundedly) for the window manager to carry out what was asked.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Json exercise_output_window(App& app) {
  Json seen;
  WindowSpec window_spec;
  window_spec.label = "projector";
  window_spec.url = "/?mode=projector";
  window_spec.title = "Lumenark - Audience";
  window_spec.visible = false;
  window_spec.decorations = false;
  auto built = app.build_window(window_spec);
  if (!built.ok()) return Json{{"error", built.message()}};
  WindowPtr window = *built;
  seen["second_build"] = app.build_window(window_spec).ok() ? "built" : app.build_window(window_spec).message();
  seen["hidden"] = !window->is_visible().value_or(true);
  auto displays = app.displays();
  if (!displays.ok() || displays->size() < 2) return Json{{"error", "fewer than two displays"}};
  const DisplayDescription right = (*displays)[1];
  (void)window->set_position_physical(right.position.x, right.position.y);
  (void)window->set_size_physical(right.size.width, right.size.height);
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_fullscreen(true);
  seen["visible"] = window->is_visible().value_or(false);
  seen["fullscreen"] = window->is_fullscreen().value_or(false);
  seen["on_right"] = eventually([&] {
    auto display = window->current_display();
    return display.ok() && display->has_value() && (*display)->position == right.position;
  });
  seen["covers_right"] = eventually([&] {
    auto inner = window->inner_rect();
    return inner.ok() && inner->position == right.position && inner->size == right.size;
  });
  seen["native_id"] = window->native_id().value_or(0) != 0;
  seen["title"] = window->title().value_or("");
  seen["setters"] = window->set_minimizable(false).ok() && window->set_closable(false).ok() &&
                    window->set_visible_on_all_workspaces(true).ok() && window->set_decorations(true).ok();
  seen["listed"] = app.get_window("projector") != nullptr && app.windows().size() == 2;
  (void)window->close();
  seen["closed"] = eventually([&] { return app.get_window("projector") == nullptr; });
  auto after = window->is_fullscreen();
  seen["after_close"] = after.ok() ? "answered" : after.message();
  Status op = window->show();
  seen["op_after_close"] = op.ok() ? "accepted" : op.message();
  return seen;
}

bool test_commands(CommandCall&& call) {
  App& app = *call.app;
  if (call.name == "get_system_info") {
    const Json* args = std::get_if<Json>(&call.payload);
    call.responder.resolve(Json{{"echo", args ? *args : Json(nullptr)},
                                {"window", call.window_label},
                                {"local", call.origin == Origin::kLocal}});
    return true;
  }
  if (call.name == "screen_frame") {
    call.responder.resolve_bytes(Bytes{1, 2, 3, 250});
    return true;
  }
  if (call.name == "cast_status") {
    call.responder.reject("the cast service is not running");
    return true;
  }
  if (call.name == "audio_push") {
    const Bytes* body = std::get_if<Bytes>(&call.payload);
    if (body == nullptr) {
      call.responder.reject("audio_push takes the samples as raw bytes");
      return true;
    }
    Json headers = Json::object();
    for (const auto& [name, value] : call.headers) headers[name] = value;
    call.responder.resolve(Json{{"size", body->size()},
                                {"sum", std::accumulate(body->begin(), body->end(), 0u)},
                                {"headers", headers}});
    return true;
  }
  if (call.name == "cast_publish") {
    Json payload = std::get_if<Json>(&call.payload) ? std::get<Json>(call.payload) : Json(nullptr);
    app.runtime().spawn([&app, payload, responder = call.responder] {
      app.emit("cast-message", payload);
      responder.resolve(nullptr);
    });
    return true;
  }
  if (call.name == "program_status") {
    app.runtime().spawn([&app, responder = call.responder] {
      WindowPtr main = app.get_window("main");
      if (!main) return responder.reject("no main window");
      auto inner = main->inner_rect();
      auto fullscreen = main->is_fullscreen();
      auto title = main->title();
      auto displays = app.displays();
      if (!inner.ok() || !fullscreen.ok() || !title.ok() || !displays.ok()) return responder.reject("a query failed");
      Json list = Json::array();
      for (const auto& d : *displays) {
        list.push_back({{"x", d.position.x}, {"y", d.position.y}, {"width", d.size.width}, {"height", d.size.height},
                        {"name", d.name.value_or("")}});
      }
      responder.resolve(Json{{"width", inner->size.width},
                             {"height", inner->size.height},
                             {"fullscreen", *fullscreen},
                             {"title", *title},
                             {"onMain", app.on_main_thread()},
                             {"displays", list}});
    });
    return true;
  }
  if (call.name == "program_feed") {
    app.runtime().spawn([&app, responder = call.responder] { responder.resolve(exercise_output_window(app)); });
    return true;
  }
  return false;
}

}  // namespace

// The context the real program is built with, in the parts the shell reads.
std::shared_ptr<const config::AppContext> test_context() {
  auto context = std::make_shared<config::AppContext>();
  auto& product = context->configuration.product;
  product.product_name = "Lumenark - Wayfarer's Edition";
  product.version = "1.4.1";
  product.identifier = "com.lumenark.app";
  config::WindowSettings main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.title = product.product_name;
  main_window.width = 1360;
  main_window.height = 860;
  main_window.min_width = 960;
  main_window.min_height = 640;
  main_window.drag_drop_enabled = false;
  context->configuration.app.windows.push_back(main_window);
  context->assets = config::embedded_asset_bundle();
  context->permissions = std::make_shared<const config::PermissionTable>(config::build_permission_table());
  return context;
}

int main() {
  Builder builder(gtk::make_gtk_backend());
  builder.plugin(plugins::make_dialog_plugin())
      .plugin(plugins::make_fs_plugin())
      .plugin(plugins::make_opener_plugin())
      .plugin(plugins::make_updater_plugin())
      .plugin(plugins::make_process_plugin())
      .invoke_handler(test_commands);
  auto app = builder.build(test_context());
  if (!app.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", app.message().c_str());
    return 1;
  }
  return builder.run(**app, [](App&, const RunEvent& event) {
    if (event.kind == RunEventKind::kExit) std::printf("exit event %d\n", event.exit_code);
  });
}
