// The capture against real windows: the program's own start-up on the GTK shell under a virtual
// display with openbox (run by tools/with-display), and a checking thread that opens the broadcast
// output as the program does, captures it through the feed, and prints one "CHECK ok|FAIL" line per
// check. Ends the program with status 0 when every check passed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/outputs/commands.h"
#include "app/startup.h"
#include "app/startup_owners.h"
#include "config/assets.h"
#include "config/permissions.h"
#include "program/program_capture.h"
#include "program/program_feed.h"
#include "screen/x11_connection.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/plugins/log/log.h"

using namespace lumenark;
using Clock = std::chrono::steady_clock;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& name, const std::string& detail = {}) {
  if (ok) {
    std::printf("CHECK ok %s\n", name.c_str());
  } else {
    ++g_failures;
    std::printf("CHECK FAIL %s: %s\n", name.c_str(), detail.c_str());
  }
  std::fflush(stdout);
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

shell::Json status() { return program::program_status_object(); }

std::string log_text() {
  std::ifstream in(log::file_path());
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// What the window manager is told and shows of a client window: the Motif functions the window
// asks for (openbox itself keeps its minimize and close buttons whatever a window asks) and whether
// the window is on every desktop.
struct WmView {
  bool can_minimize = false;
  bool can_close = false;
  bool on_all_desktops = false;
};

WmView wm_view(std::uint64_t id) {
  constexpr std::uint32_t kFlagFunctions = 1, kFuncAll = 0x1, kFuncMinimize = 0x8, kFuncClose = 0x20;
  WmView view;
  auto x = screen::X11Connection::open();
  if (!x.ok()) return view;
  auto& c = **x;
  const auto window = static_cast<xcb_window_t>(id);
  view.can_minimize = view.can_close = true;  // no hints: everything
  if (auto hints = c.property(window, c.atom("_MOTIF_WM_HINTS"))) {
    auto v = hints->values32();
    if (v.size() >= 2 && (v[0] & kFlagFunctions)) {
      // With the "all" bit the others are the ones taken away.
      const bool all = (v[1] & kFuncAll) != 0;
      view.can_minimize = all != ((v[1] & kFuncMinimize) != 0);
      view.can_close = all != ((v[1] & kFuncClose) != 0);
    }
  }
  if (auto desktop = c.property(window, c.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL)) {
    auto v = desktop->values32();
    view.on_all_desktops = !v.empty() && v[0] == 0xffffffffu;
  }
  return view;
}

shell::WindowPtr open_broadcast(shell::App& app) {
  auto opened = outputs::cmd_open_output_window(app, "broadcast", std::nullopt, true);
  check(opened.ok(), "broadcast output opens floating", opened.ok() ? "" : opened.message());
  shell::WindowPtr window;
  eventually([&] {
    window = app.get_window("broadcast");
    return window && window->is_visible().value_or(false);
  });
  return window;
}

bool client_size_is(shell::Window& window, std::uint32_t width, std::uint32_t height) {
  auto inner = window.inner_rect();
  return inner.ok() && inner->size == shell::PhysicalSize{width, height};
}

void window_path(shell::App& app) {
  shell::WindowPtr window = open_broadcast(app);
  if (!window) return check(false, "broadcast window shows", "no window");
  (void)window->set_size_logical(1281, 721);
  check(eventually([&] { return client_size_is(*window, 1281, 721); }), "client is 1281 x 721",
        window->inner_rect().ok() ? std::to_string(window->inner_rect()->size.width) : "");
  const std::uint64_t id = window->native_id().value_or(0);

  program::acquire_program_feed(app, "broadcast");
  check(eventually([] { return status()["frames"].get<std::uint64_t>() > 0; }), "the window path publishes",
        status().dump());
  const shell::Json first = status();
  check(first["method"] == "window", "method is window", first.dump());
  check(first["width"] == 1280 && first["height"] == 720, "1281 x 721 client gives 1280 x 720", first.dump());
  check(first["error"].is_null(), "no error on the window path", first.dump());

  // Every picture is opaque; once the page has loaded, its background colour (#240c24) shows.
  bool opaque = true;
  bool page = eventually([&] {
    std::vector<std::uint8_t> picture;
    if (!program::copy_program_frame(picture)) return false;
    bool seen = false;
    for (std::size_t i = 0; i < picture.size(); i += 4) {
      opaque = opaque && picture[i + 3] == 255;
      seen = seen || (picture[i] == 0x24 && picture[i + 1] == 0x0c && picture[i + 2] == 0x24);
    }
    return seen;
  });
  check(opaque, "alpha is 255");
  check(page, "the picture shows the broadcast page");

  // About 30 pictures a second: wait for the meter's first windows, then look at the rate.
  eventually([] { return status()["fps"].get<double>() > 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const double fps = status()["fps"].get<double>();
  std::printf("measured fps %.1f\n", fps);
  check(fps > 10.0 && fps < 40.0, "about 30 pictures a second", std::to_string(fps));

  // Held: the window asks the window manager for neither minimize nor close.
  check(program::is_held_output("broadcast"), "output_held answers true");
  check(eventually([&] { return !wm_view(id).can_minimize && !wm_view(id).can_close; }),
        "minimize and close are disabled while held",
        std::to_string(wm_view(id).can_minimize) + std::to_string(wm_view(id).can_close));

  // Resized while capturing: the copy is remade and the new size comes through, cropped even.
  (void)window->set_size_logical(1001, 601);
  check(eventually([] { return status()["width"] == 1000 && status()["height"] == 600; }),
        "a resize to 1001 x 601 gives 1000 x 600", status().dump());

  // A window with nothing to show (hidden): the last picture is published again.
  (void)window->hide();
  eventually([&] { return !window->is_visible().value_or(true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint64_t before = status()["frames"].get<std::uint64_t>();
  check(eventually([&] { return status()["frames"].get<std::uint64_t>() >= before + 10; }),
        "a window without new pictures still advances frames", status().dump());
  check(status()["method"] == "window" && status()["width"] == 1000, "the last picture is kept", status().dump());
  (void)window->show();
  (void)window->set_size_logical(1281, 721);
  check(eventually([] { return status()["width"] == 1280; }), "capture follows the window shown again",
        status().dump());

  // Closing the window ends the capture and empties the slot.
  auto closed = outputs::cmd_close_output_window(app, "broadcast");
  check(closed.ok(), "broadcast output closes");
  check(eventually([] { return program::current_program_feed() == nullptr; }), "closing empties the slot",
        status().dump());
  check(status() == shell::Json({{"running", false}}), "status after the close", status().dump());
  check(program::wait_for_capture_threads(std::chrono::seconds(10)), "the capture thread ends");
  check(!program::is_held_output("broadcast"), "output_held answers false after the end");
  program::release_program_feed();
  check(program::program_feed_consumers() == 0, "the consumer's release brings the count to 0");
}

void screen_path(shell::App& app) {
  program::force_window_path_failure("forced by the test");
  shell::WindowPtr window = open_broadcast(app);
  if (!window) return check(false, "broadcast window shows again", "no window");
  (void)window->set_size_logical(1280, 720);
  eventually([&] { return client_size_is(*window, 1280, 720); });
  const std::uint64_t id = window->native_id().value_or(0);
  check(wm_view(id).can_minimize && wm_view(id).can_close, "a fresh window can be minimized and closed");

  program::acquire_program_feed(app, "broadcast");
  check(eventually([] { return status()["frames"].get<std::uint64_t>() > 3; }), "the screen path publishes",
        status().dump());
  const shell::Json s = status();
  check(s["method"] == "screen", "method is screen", s.dump());
  check(s["width"] == 1280 && s["height"] == 720, "the screen picture is cut to the client area", s.dump());
  check(log_text().find("[app_lib::program][INFO] Broadcast capture: the window's own picture is not available "
                        "(forced by the test); taking it from the screen") != std::string::npos,
        "the switch is logged", log_text());
  check(eventually([&] { return wm_view(id).on_all_desktops; }), "held on the screen path: on all desktops");

  program::release_program_feed();
  check(program::wait_for_capture_threads(std::chrono::seconds(10)), "release ends the screen path");
  check(status() == shell::Json({{"running", false}}), "status after the release", status().dump());
  check(eventually([&] { return wm_view(id).can_minimize && wm_view(id).can_close && !wm_view(id).on_all_desktops; }),
        "released: minimize and close enabled, not on all desktops");
  program::force_window_path_failure(std::nullopt);
}

}  // namespace

int main() {
  app::StartupHooks hooks;
  hooks.backend = shell::gtk::make_gtk_backend();
  hooks.register_commands = app::register_owner_commands;
  hooks.assets = [] { return config::embedded_asset_bundle(); };
  hooks.permissions = [] {
    return std::make_shared<const config::PermissionTable>(config::build_permission_table());
  };
  hooks.on_built = [](shell::App& app) {
    std::thread([&app] {
      window_path(app);
      screen_path(app);
      std::printf("program capture x11: %d failed\n", g_failures);
      std::fflush(stdout);
      app.request_exit(g_failures == 0 ? 0 : 1);
    }).detach();
  };
  return app::run_app(std::move(hooks));
}
