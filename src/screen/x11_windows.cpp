/*
 * Asks an X11 connection for window properties and geometry and builds WindowInfo records from the
 * answers. list_windows takes ids from the root window's client list, passes over those on another
 * desktop and hands the rest to describe_window. Geometry must be readable for a record to exist;
 * process id, title and class may stay empty. Nothing is remembered here between calls, so a
 * record shows the window as it was when asked.
 */
#include "screen/x11_windows.h"

#include <algorithm>

namespace lumenark::screen {
namespace {

constexpr std::uint32_t kAllDesktops = 0xffffffffu;
constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_STATE

std::optional<std::string> read_title(X11Connection& x, xcb_window_t id) {
  if (auto name = x.property(id, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING")); name && name->format == 8) {
    return std::string(name->bytes.begin(), name->bytes.end());
  }
  // No type is named for this older property, and its bytes are kept as they come, without
  // conversion.
  if (auto name = x.property(id, XCB_ATOM_WM_NAME); name && name->format == 8) {
    return std::string(name->bytes.begin(), name->bytes.end());
  }
  return std::nullopt;
}

// WM_CLASS holds two NUL-terminated strings, instance then class.
std::optional<std::string> read_class(X11Connection& x, xcb_window_t id) {
  auto prop = x.property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!prop || prop->format != 8) return std::nullopt;
  const std::string both(prop->bytes.begin(), prop->bytes.end());
  const std::size_t split = both.find('\0');
  // For the bytes "term\0Term\0" split is 4, the rest is "Term\0" and the cut below leaves "Term".
  // A missing last NUL is tolerated; a missing first one means there is no class half.
  if (split == std::string::npos) return std::nullopt;
  std::string app = both.substr(split + 1);
  if (const std::size_t end = app.find('\0'); end != std::string::npos) app.resize(end);
  return app;
}

std::optional<std::uint32_t> read_cardinal(X11Connection& x, xcb_window_t id, std::string_view name) {
  auto prop = x.property(id, x.atom(name), XCB_ATOM_CARDINAL);
  if (!prop) return std::nullopt;
  auto values = prop->values32();
  if (values.empty()) return std::nullopt;
  return values[0];
}

bool is_minimized(X11Connection& x, xcb_window_t id) {
  if (auto state = x.property(id, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
    const xcb_atom_t hidden = x.atom("_NET_WM_STATE_HIDDEN");
    for (std::uint32_t a : state->values32()) {
      if (a == hidden) return true;
    }
  }
  // The property WM_STATE has a type of the same name, hence the same atom twice. Its first value
  // is the state.
  if (auto wm_state = x.property(id, x.atom("WM_STATE"), x.atom("WM_STATE"))) {
    auto values = wm_state->values32();
    if (!values.empty() && values[0] == kIconicState) return true;
  }
  return false;
}

}  // namespace

std::optional<FrameExtents> frame_extents(X11Connection& connection, std::uint32_t id) {
  auto prop = connection.property(id, connection.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
  if (!prop) return std::nullopt;
  auto v = prop->values32();
  // Fewer than four values count as none, so a caller never gets partly filled extents.
  if (v.size() < 4) return std::nullopt;
  return FrameExtents{v[0], v[1], v[2], v[3]};
}

// The frame comes first because the outer rectangle is measured on it. Any of the three geometry
// steps can fail if the window closes meanwhile, and that error ends the call.
Result<WindowInfo> describe_window(X11Connection& connection, std::uint32_t id) {
  WindowInfo info;
  info.id = id;
  auto frame = connection.top_level(id);
  if (!frame.ok()) return frame.error();
  info.frame = *frame;
  auto client = connection.root_geometry(id);
  if (!client.ok()) return client.error();
  info.client = *client;
  auto outer = connection.root_geometry(info.frame);
  if (!outer.ok()) return outer.error();
  info.outer = *outer;
  info.pid = read_cardinal(connection, id, "_NET_WM_PID");
  info.title = read_title(connection, id);
  info.app_class = read_class(connection, id);
  info.minimized = is_minimized(connection, id);
  return info;
}

Result<std::vector<WindowInfo>> list_windows(X11Connection& connection) {
  auto clients = connection.property(connection.root(), connection.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  if (!clients) return fail("The window manager does not list its windows (_NET_CLIENT_LIST)");
  const std::optional<std::uint32_t> current = read_cardinal(connection, connection.root(), "_NET_CURRENT_DESKTOP");
  std::vector<WindowInfo> out;
  for (std::uint32_t id : clients->values32()) {
    if (current) {
      const std::optional<std::uint32_t> desktop = read_cardinal(connection, id, "_NET_WM_DESKTOP");
      // With current desktop 1, a window on 0 is skipped, while one on 1, on 0xffffffff or without
      // the property is kept. If the current desktop is unknown, nothing is filtered.
      if (desktop && *desktop != kAllDesktops && *desktop != *current) continue;
    }
    auto info = describe_window(connection, id);
    if (info.ok()) out.push_back(std::move(*info));  // a window closing meanwhile is simply not listed
  }
  return out;
}

}  // namespace lumenark::screen
