// The real shell: GTK 3 windows hosting WebKitGTK web views, on the GTK main loop of the main thread.
// Pages and the command channel are served through our own URI scheme "lumenark:"; every call is
// checked against the permission table before it reaches a plugin, a built-in group or the invoke
// handler. Make the backend on the main thread, then build and run it there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/icon.h"
#include "config/permissions.h"
#include "shell/shell.h"

namespace lumenark::shell::gtk {

// What the backend is made from; the start-up code fills it from the application context.
struct GtkShellOptions {
  std::string product_name;
  std::string version;
  std::string identifier = "com.lumenark.app";
  std::vector<WindowSpec> windows;  // opened when the shell is built, in order
  std::shared_ptr<const config::AssetBundle> assets;
  std::shared_ptr<const config::PermissionTable> permissions;
  std::optional<config::RgbaImage> default_window_icon;
};

std::unique_ptr<Backend> make_gtk_backend(GtkShellOptions options);

// A backend made from the application context it is built with: product names, the windows to
// create, the asset bundle, the permission table, and the default window icon.
std::unique_ptr<Backend> make_gtk_backend();
GtkShellOptions options_from_context(const config::AppContext& context);

// The scheme and host every page of our own is served from: "lumenark://localhost/".
inline constexpr const char* kPageOrigin = "lumenark://localhost";

// The per-user and install folders after the XDG conventions, named after `identifier`. Makes the
// data folders when they are missing.
Paths resolve_paths(const std::string& identifier);

}  // namespace lumenark::shell::gtk
