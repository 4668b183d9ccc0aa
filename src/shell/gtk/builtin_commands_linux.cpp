// The shell's built-in command groups (app, event, path, webview, window, and the image, menu,
// resources and tray groups this desktop has no use for). Every granted name answers; what a GTK
// desktop cannot do answers "<name> is not supported on this system".
#include <filesystem>
#include <set>

#include "shell/gtk/gtk_internal_linux.h"

namespace lumenark::shell::gtk {
namespace {

// A display without a name sends null, so the page still finds the `name` key. workArea keeps its
// own position and size beside those of the whole display, since the two rectangles can differ.
Json monitor_json(const DisplayDescription& d) {
  return Json{{"name", d.name ? Json(*d.name) : Json(nullptr)},
              {"size", {{"width", d.size.width}, {"height", d.size.height}}},
              {"position", {{"x", d.position.x}, {"y", d.position.y}}},
              {"workArea",
               {{"position", {{"x", d.work_area.position.x}, {"y", d.work_area.position.y}}},
                {"size", {{"width", d.work_area.size.width}, {"height", d.work_area.size.height}}}}},
              {"scaleFactor", d.scale_factor}};
}

// Settles a call from a Result: to_json runs only when there is a value, otherwise the result's
// message becomes the error text, which the channel sends as a status 400 JSON string. It returns
// nothing, so a handler must still return true afterwards.
template <typename T, typename F>
void answer(const CommandCall& call, Result<T> result, F to_json) {
  if (result.ok()) {
    call.responder.resolve(to_json(result.value()));
  } else {
    call.responder.reject(result.message());
  }
}

// The handlers return true once they have settled the call, and false for a name they do not know,
// which dispatch_call turns into the "not supported" error. In `return resolve(...), true` the
// comma operator drops the first result and yields true.
bool app_group(GtkApp& app, const std::string& command, CommandCall& call) {
  const auto& options = app.options();
  if (command == "version") return call.responder.resolve(options.version), true;
  if (command == "name") return call.responder.resolve(options.product_name), true;
  if (command == "identifier") return call.responder.resolve(options.identifier), true;
  if (command == "shell_version") return call.responder.resolve("0.1.0"), true;
  if (command == "bundle_type") return call.responder.resolve(nullptr), true;
  if (command == "supports_multiple_windows") return call.responder.resolve(true), true;
  // Nothing is recorded here; the null only lets the page's promise resolve.
  if (command == "register_listener" || command == "remove_listener") return call.responder.resolve(nullptr), true;
  return false;
}

bool event_group(GtkApp& app, const std::string& command, CommandCall& call) {
  // Listening lives in the page script; the native side only relays what a page emits.
  if (command == "listen" || command == "unlisten") return call.responder.resolve(nullptr), true;
  // Null when the page sent no payload; the event then carries JSON null, so both emit commands
  // work without one.
  const Json* payload = payload_value(call, "payload");
  if (command == "emit") {
    app.emit(payload_text(call, "event"), payload ? *payload : Json(nullptr));
    return call.responder.resolve(nullptr), true;
  }
  if (command == "emit_to") {
    app.emit_to(payload_text(call, "target"), payload_text(call, "event"), payload ? *payload : Json(nullptr));
    return call.responder.resolve(nullptr), true;
  }
  return false;
}

// Works on the text of the path and does not ask whether the file exists; only `resolve` consults
// the system, for the current directory.
bool path_group(const std::string& command, CommandCall& call) {
  namespace fs = std::filesystem;
  fs::path path = payload_text(call, "path");
  // A trailing slash leaves no file name: "/a/b/" gives "" here, and "/a/b" for dirname.
  if (command == "basename") return call.responder.resolve(path.filename().string()), true;
  if (command == "dirname") return call.responder.resolve(path.parent_path().string()), true;
  if (command == "extname") {
    std::string ext = path.extension().string();
    // The dot is dropped, so "a.tar.gz" gives "gz". The empty test is needed because substr(1) on
    // an empty string throws; ".profile" counts as having no extension and gives "".
    return call.responder.resolve(ext.empty() ? ext : ext.substr(1)), true;
  }
  if (command == "is_absolute") return call.responder.resolve(path.is_absolute()), true;
  if (command == "normalize") return call.responder.resolve(path.lexically_normal().string()), true;
  if (command == "join" || command == "resolve") {
    // The two commands differ only in where they start. From /home/u, the parts "docs" and "../x"
    // resolve to "/home/u/x", while join gives "x".
    fs::path joined = command == "resolve" ? fs::current_path() : fs::path();
    if (const Json* paths = payload_value(call, "paths"); paths && paths->is_array()) {
      for (const auto& part : *paths) {
        // An absolute part replaces all that came before it: "a", "/b", "c" join to "/b/c". Parts
        // that are not strings are skipped rather than failing the call.
        if (part.is_string()) joined /= part.get<std::string>();
      }
    }
    return call.responder.resolve(joined.lexically_normal().string()), true;
  }
  return false;
}

bool window_group(GtkApp& app, const std::string& command, CommandCall& call) {
  std::string label = payload_text(call, "label");
  // Without a label the command acts on the window that made the call.
  if (label.empty()) label = call.window_label;
  // This command and the two monitor queries below need no window, so they are answered before the
  // lookup that can reject.
  if (command == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& window : app.windows()) labels.push_back(window->label());
    return call.responder.resolve(labels), true;
  }
  if (command == "available_monitors") {
    answer(call, app.displays(), [](const std::vector<DisplayDescription>& list) {
      Json out = Json::array();
      for (const auto& d : list) out.push_back(monitor_json(d));
      return out;
    });
    return true;
  }
  if (command == "primary_monitor") {
    answer(call, app.primary_display(), [](const std::optional<DisplayDescription>& d) {
      // Having no primary display is not an error: the page gets null, and an error only when the
      // query itself fails.
      return d ? monitor_json(*d) : Json(nullptr);
    });
    return true;
  }
  auto record = app.record_by_label(label);
  WindowPtr window = app.get_window(label);
  // Everything below relies on this check, as `gtk` and `record` are used without further tests.
  // An unknown command aimed at a missing window also ends here, with "window not found" instead
  // of "not supported".
  if (!window || !record || record->window == nullptr) return call.responder.reject("window not found"), true;
  GtkWindow* gtk = GTK_WINDOW(record->window);
  // Both helpers take a whole rectangle, so the size and position commands share one query for the
  // inner area and one for the outer.
  auto size_json = [](const PhysicalRect& r) { return Json{{"width", r.size.width}, {"height", r.size.height}}; };
  auto position_json = [](const PhysicalRect& r) { return Json{{"x", r.position.x}, {"y", r.position.y}}; };
  if (command == "title") return answer(call, window->title(), [](const std::string& t) { return Json(t); }), true;
  if (command == "is_fullscreen") return answer(call, window->is_fullscreen(), [](bool b) { return Json(b); }), true;
  if (command == "is_minimized") return answer(call, window->is_minimized(), [](bool b) { return Json(b); }), true;
  if (command == "is_visible") return answer(call, window->is_visible(), [](bool b) { return Json(b); }), true;
  if (command == "scale_factor") return answer(call, window->scale_factor(), [](double s) { return Json(s); }), true;
  if (command == "inner_size") return answer(call, window->inner_rect(), size_json), true;
  if (command == "outer_size") return answer(call, window->outer_rect(), size_json), true;
  if (command == "inner_position") return answer(call, window->inner_rect(), position_json), true;
  if (command == "outer_position") return answer(call, window->outer_rect(), position_json), true;
  if (command == "current_monitor") {
    answer(call, window->current_display(), [](const std::optional<DisplayDescription>& d) {
      return d ? monitor_json(*d) : Json(nullptr);
    });
    return true;
  }
  if (command == "is_decorated") return call.responder.resolve(static_cast<bool>(gtk_window_get_decorated(gtk))), true;
  if (command == "is_resizable") return call.responder.resolve(static_cast<bool>(gtk_window_get_resizable(gtk))), true;
  if (command == "is_maximized") return call.responder.resolve(static_cast<bool>(gtk_window_is_maximized(gtk))), true;
  if (command == "is_focused") return call.responder.resolve(static_cast<bool>(gtk_window_is_active(gtk))), true;
  if (command == "is_closable") return call.responder.resolve(record->closable), true;
  if (command == "is_minimizable") return call.responder.resolve(record->minimizable), true;
  // Follows the resizable state, unlike is_closable and is_minimizable, which come from the
  // window's record.
  if (command == "is_maximizable") return call.responder.resolve(static_cast<bool>(gtk_window_get_resizable(gtk))), true;
  if (command == "is_enabled") return call.responder.resolve(static_cast<bool>(gtk_widget_get_sensitive(record->window))), true;
  if (command == "is_always_on_top") return call.responder.resolve(false), true;
  if (command == "theme") return call.responder.resolve(nullptr), true;
  if (command == "close") {
    Status status = window->close();
    // The comma binds looser than the conditional, so this reads as (ok ? resolve : reject), true:
    // one of the two runs, and the command counts as handled either way.
    return status.ok() ? call.responder.resolve(nullptr) : call.responder.reject(status.message()), true;
  }
  if (command == "set_fullscreen") {
    const Json* value = payload_value(call, "value");
    // The type is tested first because get<bool>() throws on anything but a boolean; a number such
    // as 1 is refused, not converted.
    if (value == nullptr || !value->is_boolean()) return call.responder.reject("set_fullscreen takes a bool `value`"), true;
    Status status = window->set_fullscreen(value->get<bool>());
    return status.ok() ? call.responder.resolve(nullptr) : call.responder.reject(status.message()), true;
  }
  if (command == "internal_toggle_maximize") {
    // These are requests to the window manager, so the null answer means the request was made, not
    // that the window has already changed.
    if (gtk_window_is_maximized(gtk)) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
    return call.responder.resolve(nullptr), true;
  }
  if (command == "start_dragging") {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The call arrives as a web request with no GDK event attached, so the pointer's place is read
    // now. It is in root window coordinates, as begin_move_drag expects; button 1 is the one whose
    // release ends the drag.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk, 1, x, y, GDK_CURRENT_TIME);
    return call.responder.resolve(nullptr), true;
  }
  if (command == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK reports logical pixels; multiplying by the window's scale gives physical ones. At scale
    // 2 a pointer at 100, 50 is sent as 200, 100.
    double scale = window_scale(record->window);
    return call.responder.resolve(Json{{"x", x * scale}, {"y", y * scale}}), true;
  }
  return false;
}

bool webview_group(GtkApp& app, const std::string& command, CommandCall& call) {
  if (command == "get_all_webviews") {
    Json list = Json::array();
    // Each window holds one web view under the same label, so both fields carry it.
    for (const auto& window : app.windows()) list.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
    return call.responder.resolve(list), true;
  }
  // The view is the one that made the call; a label in the payload is not read here, unlike in
  // window_group.
  auto record = app.record_by_label(call.webview_label);
  if (!record || record->view == nullptr) return call.responder.reject("webview not found"), true;
  if (command == "set_webview_zoom") {
    const Json* value = payload_value(call, "value");
    if (value == nullptr || !value->is_number()) return call.responder.reject("set_webview_zoom takes a number `value`"), true;
    // The value is a factor, where 1.0 is normal size and 1.5 is 150%. Whole numbers pass the
    // check too and are converted to double.
    webkit_web_view_set_zoom_level(record->view, value->get<double>());
    return call.responder.resolve(nullptr), true;
  }
  if (command == "internal_toggle_devtools") {
    // The record's flag decides, so a page cannot open the inspector in a window created without
    // it.
    if (!record->devtools) return call.responder.reject("the developer tools are off in this window"), true;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(record->view);
    webkit_web_inspector_show(inspector);
    return call.responder.resolve(nullptr), true;
  }
  if (command == "webview_position" || command == "webview_size") {
    WindowPtr window = app.get_window(record->label);
    // The web view is taken to fill the window's inner area: its size is that area's size and its
    // position is 0, 0. The rectangle is read for both commands, so webview_position fails too
    // when it cannot be had.
    auto rect = window->inner_rect();
    if (!rect.ok()) return call.responder.reject(rect.message()), true;
    if (command == "webview_size") return call.responder.resolve(Json{{"width", 0 + rect->size.width}, {"height", 0 + rect->size.height}}), true;
    return call.responder.resolve(Json{{"x", 0}, {"y", 0}}), true;
  }
  return false;
}

}  // namespace

// dispatch_call comes here only when no plugin has the group's name, so a plugin called "window"
// would replace window_group. Permissions were checked before dispatch, and no group checks them
// again. False must mean that the call is still unanswered, since the caller then rejects it
// unless its responder was already used.
bool handle_builtin_command(GtkApp& app, const std::string& group, const std::string& command, CommandCall& call) {
  if (group == "app") return app_group(app, command, call);
  if (group == "event") return event_group(app, command, call);
  if (group == "path") return path_group(command, call);
  if (group == "window") return window_group(app, command, call);
  if (group == "webview") return webview_group(app, command, call);
  return false;  // image, menu, resources, tray: nothing on this desktop
}

}  // namespace lumenark::shell::gtk
