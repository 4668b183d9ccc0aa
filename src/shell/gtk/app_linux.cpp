/*
 * Runs the application on GTK 3 and WebKitGTK. A backend initialises GTK, builds a GtkApp, whose
 * start() prepares the web context, page scripts, plugins and windows, and then run() turns the
 * main loop until an exit is requested. Windows and web views are touched on the main thread, and
 * other threads reach it through MainPoster. Events become small scripts that wait in one queue
 * per window label and are evaluated one at a time, so a slow page holds back only its own queue.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/app_config.h"
#include "shell/gtk/gtk_internal_linux.h"
#include "shell/plugins/log/log.h"
#include "shell/startup_marks.h"
#include "shell/window_settings.h"

namespace lumenark::shell::gtk {
namespace {

// One piece of queued work, owned by its GLib source and deleted by free_posted. `ran` tells a
// source that did its work from one destroyed before its turn.
struct Posted {
  std::function<void()> work;
  std::function<void()> dropped;
  bool ran = false;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  posted->ran = true;
  posted->work();
  return G_SOURCE_REMOVE;
}

// GLib calls this whenever the source goes away, after a run or without one. Only in the second
// case does the poster hear through `dropped` that its work will not happen.
void free_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (!posted->ran && posted->dropped) posted->dropped();
  delete posted;
}

// A full address passes unchanged; anything else is placed under the page origin with exactly one
// slash between. "index.html" and "/index.html" give the same address, and an empty url gives the
// origin's root.
std::string page_address(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  if (!url.empty() && url.front() == '/') return std::string(kPageOrigin) + url;
  return std::string(kPageOrigin) + "/" + url;
}

// The `&&` guard makes the script do nothing on a page that has not defined the receiver. The
// event name goes through JSON as well, which quotes and escapes it.
std::string event_script(const std::string& event, const Json& payload) {
  return "window.__lumenarkEvent && window.__lumenarkEvent(" + json_text(Json(event)) + "," + json_text(payload) + ");";
}

// Reads until end of file without asking for the size, which matters for /proc files because they
// report a size of zero. A missing file and an empty one both answer an empty string.
std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void scheme_request_thunk(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkApp*>(data)->handle_scheme_request(request);
}

// Replaces the process with a new run of the same executable and arguments. The kernel ends each
// argument with a NUL, so "app\0-x\0" splits into "app" and "-x", and an empty argument survives.
[[noreturn]] void restart_process() {
  std::string cmdline = read_text_file("/proc/self/cmdline");
  std::vector<std::string> args;
  std::string current;
  for (char c : cmdline) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Built only after `args` is complete: the pointers lead into its strings, and a growing vector
  // could move them.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  // Reached only when execv failed, since on success it does not return.
  std::perror("restart failed");
  std::_Exit(1);
}

}  // namespace

// Callable from any thread. False means nothing was queued, and in that case `dropped` is not
// called either; after true, exactly one of `work` and `dropped` is called once the source runs or
// is destroyed.
bool MainPoster::post(std::function<void()> work, std::function<void()> dropped) {
  std::lock_guard<std::mutex> lock(post_mutex_);
  if (!accepting()) return false;
  // Always queued, never run here: while no loop owns the context (just before or after it turns),
  // an invoke would run the work on this thread under post_mutex_, and work that posts again would
  // wait on itself.
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where steady redrawing or input could keep posted work
  // waiting.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new Posted{std::move(work), std::move(dropped)}, free_posted);
  g_source_attach(source, nullptr);
  // The context holds its own reference after the attach, so this gives up only ours.
  g_source_unref(source);
  return true;
}

GtkApp::GtkApp(GtkShellOptions options, BuilderState state, std::shared_ptr<const config::AppContext> context)
    : options_(std::move(options)),
      state_(std::move(state)),
      context_(context ? std::move(context) : std::make_shared<const config::AppContext>()) {
  // Reads the identifier from options_, because the `options` parameter has already been moved
  // from.
  paths_ = resolve_paths(options_.identifier);
}

GtkApp::~GtkApp() {
  // Comes first, while all other members still exist. The two pointers below are null if start()
  // never got as far as creating them.
  runtime_.shutdown();
  if (scripts_) g_object_unref(scripts_);
  if (web_context_) g_object_unref(web_context_);
}

// The order matters: the scheme and the page scripts must be in place before a window loads its
// page, plugins are initialised before the first window, and the setup hook comes last so that it
// finds the configured windows. The first failure ends the start and is returned.
Status GtkApp::start() {
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + options_.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (paths_.local_data + "/webview").c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The handler receives a bare `this` with no release function, so the app has to outlive the
  // requests made through this context.
  webkit_web_context_register_uri_scheme(web_context_, "lumenark", scheme_request_thunk, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "lumenark");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumenark");

  // The core API first, then each plugin's own script, in plugin order, before the page's scripts.
  scripts_ = webkit_user_content_manager_new();
  std::vector<std::string> sources = {core_page_script()};
  for (const auto& plugin : state_.plugins) {
    std::string script = plugin->page_script();
    if (!script.empty()) sources.push_back(std::move(script));
  }
  for (const auto& source : sources) {
    // Injected at document start and into the top frame only, so the API exists before the page's
    // own scripts run, and embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new(own_pages_only(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts_, script);
    webkit_user_script_unref(script);
  }
  // The file is read once, here; on_load_changed later runs its text in the main window. An
  // unreadable or empty file is reported, but the start goes on.
  if (const char* hook = std::getenv("LUMENARK_PAGE_SCRIPT"); hook && *hook) {
    page_hook_script_ = read_text_file(hook);
    if (page_hook_script_.empty()) std::fprintf(stderr, "LUMENARK_PAGE_SCRIPT: cannot read %s\n", hook);
  }

  startup_mark("web-context");

  if (options_.default_window_icon) {
    const auto& icon = *options_.default_window_icon;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // The rows are packed at four bytes a pixel, so an icon 32 pixels wide has rows of 128 bytes.
    // g_bytes_new copied the data, and the pixbuf keeps its own reference to that copy.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  for (auto& plugin : state_.plugins) {
    Status status = plugin->initialize(*this);
    if (!status.ok()) return fail("plugin " + plugin->name() + " failed to start: " + status.message());
  }
  startup_mark("plugins-initialized");
  for (const auto& window_spec : options_.windows) {
    auto window = build_window_on_main(window_spec);
    if (!window.ok()) return window.error();
  }
  if (state_.setup) LUMENARK_RETURN_IF_ERROR(state_.setup(*this));
  return ok_status();
}

int GtkApp::run(RunEventHandler on_run_event) {
  if (on_run_event) on_run_event(*this, RunEvent{RunEventKind::kReady, 0});
  // When exiting_ is already set, for instance by the Ready handler, the loop is never entered and
  // the exit events follow directly.
  if (!exiting_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  // From here on other threads get an error instead of waiting on a loop that no longer turns.
  poster_->stop_accepting();
  if (on_run_event) {
    on_run_event(*this, RunEvent{RunEventKind::kExitRequested, exit_code_});
    log::debug("shell", "delivering Exit with code " + std::to_string(exit_code_));
    on_run_event(*this, RunEvent{RunEventKind::kExit, exit_code_});
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  // Needed before a restart, because exec replaces the process without flushing buffered output.
  std::fflush(stdout);
  if (restart_) restart_process();
  return exit_code_;
}

Result<WindowPtr> GtkApp::build_window(const WindowSpec& window_spec) {
  if (on_main_thread()) return build_window_on_main(window_spec);
  // The work gets its own copy, so it does not depend on the caller's reference while it crosses
  // to the main thread.
  WindowSpec copy = window_spec;
  return call_on_main<WindowPtr>(*poster_, [this, copy] { return build_window_on_main(copy); });
}

// Main thread only, which also means that two builds cannot both pass the label test before either
// has registered its window. The lock is held for the map alone and not during the GTK calls.
Result<WindowPtr> GtkApp::build_window_on_main(const WindowSpec& window_spec) {
  if (exiting_) return fail(kShellNotRunning);
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    if (windows_.count(window_spec.label)) return fail("a window with the label `" + window_spec.label + "` already exists");
  }
  auto record = std::make_shared<WindowRecord>();
  record->label = window_spec.label;
  record->devtools = window_spec.devtools;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), window_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(window_spec.width.value_or(800)),
                              static_cast<int>(window_spec.height.value_or(600)));
  if (window_spec.min_width || window_spec.min_height) {
    // When only one minimum is given, the other becomes 0 and that direction has no lower limit of
    // its own.
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(window_spec.min_width.value_or(0));
    geometry.min_height = static_cast<int>(window_spec.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), window_spec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), window_spec.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), window_spec.focused);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, window_spec.devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Every window shares web_context_ and scripts_, which is how each page gets the custom scheme
  // and the injected scripts without further setup.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            scripts_, "settings", settings, nullptr));
  g_object_unref(settings);
  // The page sits in an overlay so that a window can carry child views of our own over it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(overlay);

  record->window = window;
  record->view = view;
  record->overlay = overlay;
  // The view and the signal handlers hold bare pointers to the record. The entry in windows_ keeps
  // it alive until window_destroyed removes it.
  g_object_set_data(G_OBJECT(view), "lumenark-record", record.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), record.get());
  // The handler's data argument already carries the record, so on_destroy finds the app through
  // this entry on the widget.
  g_object_set_data(G_OBJECT(window), "lumenark-app", this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), record.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), record.get());
  // The frame's extents arrive as a property of their own, after the size's configure.
  gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(window, "property-notify-event", G_CALLBACK(on_property), record.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    // Registered before the page starts to load, so that record_of and record_by_label can find
    // the window as soon as its page makes a request.
    windows_[window_spec.label] = record;
  }
  startup_mark("web-view " + window_spec.label);
  webkit_web_view_load_uri(view, page_address(window_spec.url).c_str());
  if (window_spec.visible) {
    gtk_widget_show(window);
    if (window_spec.focused) gtk_window_present(GTK_WINDOW(window));
  } else {
    gtk_widget_realize(window);  // so that its native id and geometry exist before it is shown
  }
  startup_mark("window " + window_spec.label);
  return make_window_handle(poster_, record);
}

void GtkApp::on_destroy(GtkWidget* widget, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(widget), "lumenark-app"));
  app->window_destroyed(record);
}

// Clears the pointers first: a handle may keep the record alive after the widgets are gone, and
// evaluate_in and drain_events test `view` before using it.
void GtkApp::window_destroyed(WindowRecord* record) {
  record->closed.store(true);
  record->window = nullptr;
  record->view = nullptr;
  record->overlay = nullptr;
  bool none_left = false;
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    auto it = windows_.find(record->label);
    // Compares the record itself as well as the label, so a different window under that label is
    // left alone. The erase may free the record, so nothing may read it afterwards.
    if (it != windows_.end() && it->second.get() == record) windows_.erase(it);
    none_left = windows_.empty();
  }
  // The program ends when its last window is gone.
  if (none_left) request_exit(0);
}

gboolean GtkApp::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  center_when_sized(*static_cast<WindowRecord*>(data), event->width, event->height);
  return FALSE;
}

// Fires for every property of the window, hence the early return. The size is read from the GDK
// window, which does not exist before the widget is realized.
gboolean GtkApp::on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
  static GdkAtom frame_extents = gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
  if (event->atom != frame_extents) return FALSE;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk != nullptr) {
    center_when_sized(*static_cast<WindowRecord*>(data), gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  }
  return FALSE;
}

gboolean GtkApp::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // The event reports other states too, so the flag is updated only when the fullscreen bit is
  // among those that changed.
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    record->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

void GtkApp::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  if (startup_marks_on()) {
    // In the order of WebKit's load events, whose values 0 to 3 index this table; the range test
    // below guards the lookup.
    static constexpr const char* kNames[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
    const auto* record = static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(view), "lumenark-record"));
    if (event >= 0 && event < 4 && record != nullptr) startup_mark(std::string(kNames[event]) + " " + record->label);
  }
  if (event != WEBKIT_LOAD_FINISHED || app->page_hook_script_.empty()) return;
  auto* record = static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(view), "lumenark-record"));
  if (record == nullptr || record->label != config::kMainWindowLabel || record->page_hook_done) return;
  // Set before the script runs, so a reload or a later navigation in the same window does not run
  // it again.
  record->page_hook_done = true;
  startup_mark("page-hook");
  // The async wrapper lets the hook use `await` and sends a rejection to the console. The closing
  // `undefined;` makes that the value of the whole script, in place of a promise.
  std::string script = "(async () => {\n" + app->page_hook_script_ +
                       "\n})().catch((e) => console.error('page script failed: ' + ((e && e.stack) || e)));\nundefined;";
  app->evaluate_in(*record, script);
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to WebKit's default.
// Requests for a new window are all refused, whatever their address.
gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A file dropped on a page that does not take it must not replace the page.
    if (uri != nullptr && g_str_has_prefix(uri, "file:")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returns before the script has run, and does nothing once the window is gone. Errors arrive in
// the callback and are only printed, so the caller does not learn of them.
void GtkApp::evaluate_in(WindowRecord& record, const std::string& script) {
  if (record.view == nullptr) return;
  webkit_web_view_evaluate_javascript(
      record.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          std::fprintf(stderr, "script failed in page: %s\n", error->message);
          g_error_free(error);
        }
        // The finish call hands over a reference, which has to be released even though the value
        // is not used.
        if (value) g_object_unref(value);
      },
      nullptr);
}

WindowPtr GtkApp::get_window(const std::string& label) {
  auto record = record_by_label(label);
  return record ? make_window_handle(poster_, record) : nullptr;
}

std::vector<WindowPtr> GtkApp::windows() {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  std::vector<WindowPtr> list;
  for (const auto& [label, record] : windows_) list.push_back(make_window_handle(poster_, record));
  return list;
}

std::shared_ptr<WindowRecord> GtkApp::record_by_label(const std::string& label) {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Turns the view's bare pointer into shared ownership, or answers null when the window is no
// longer registered.
std::shared_ptr<WindowRecord> GtkApp::record_of(WebKitWebView* view) {
  auto* raw = static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(view), "lumenark-record"));
  if (raw == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto it = windows_.find(raw->label);
  return it != windows_.end() && it->second.get() == raw ? it->second : nullptr;
}

// The labels are copied so that delivery runs without windows_mutex_, which drain_events takes
// again through record_by_label and which cannot be locked twice by one thread. The script is
// built once for all windows.
void GtkApp::emit(const std::string& event, const Json& payload) {
  std::string script = event_script(event, payload);
  std::vector<std::string> labels;
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    for (const auto& [label, record] : windows_) labels.push_back(label);
  }
  for (const auto& label : labels) deliver_to(label, script, EventLane{});
}

void GtkApp::emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
  deliver_to(window_label, event_script(event, payload), EventLane{});
}

void GtkApp::emit_to_lane(const std::string& window_label, const std::string& event, const Json& payload,
                          const EventLane& lane, std::shared_ptr<EventHandover> handover) {
  deliver_to(window_label, event_script(event, payload), lane, std::move(handover));
}

namespace {
// Tells the senders of dropped events, outside the queue's lock (a sender's wake-up takes locks of
// its own).
void tell_dropped(std::vector<std::shared_ptr<EventHandover>> dropped) {
  for (auto& handover : dropped) handover->tell(false);
}
}  // namespace

// Adds the event to its label's queue and starts a drain only if none is posted and no script is
// running. The queue is created on first use, even when no window has that label; drain_events
// then drops what was sent there.
void GtkApp::deliver_to(const std::string& label, std::string script, const EventLane& lane,
                        std::shared_ptr<EventHandover> handover) {
  std::shared_ptr<EventQueue> queue;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    auto& slot = event_queues_[label];
    if (!slot) slot = std::make_shared<EventQueue>();
    queue = slot;
  }
  bool start = false, burst_begins = false;
  std::vector<std::shared_ptr<EventHandover>> dropped;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    // True only for the first drop since the queue last ran empty. With 64 waiting in the general
    // lane, the 65th event moves the counter from 0 to 1 and warns; the 66th moves it to 2
    // silently.
    if (queue->waiting.push(lane, std::move(script), std::move(handover))) burst_begins = queue->dropped++ == 0;
    dropped = queue->waiting.take_dropped();
    // Both flags are tested and set under the lock, so several senders at once still start a
    // single drain.
    if (!queue->in_flight && !queue->drain_posted) start = queue->drain_posted = true;
  }
  tell_dropped(std::move(dropped));
  if (burst_begins) {
    log::warn("shell", "Events for window " + label + " come faster than its page takes them; the oldest of " +
                           std::to_string(lane.max_waiting) + " waiting in its " +
                           (lane.name.empty() ? std::string("general") : lane.name) + " lane are dropped");
  }
  if (start) run_on_main([this, label, queue] { drain_events(label, queue); });
}

// Hands at most one event to the page. The completion callback posts the next call, and this goes
// on until the queue is empty; a later event then starts it again through deliver_to.
void GtkApp::drain_events(const std::string& label, const std::shared_ptr<EventQueue>& queue) {
  std::optional<WaitingEvents::Next> next;
  std::vector<std::shared_ptr<EventHandover>> dropped;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->drain_posted = false;
    // A script is still running, and its callback will continue the queue.
    if (queue->in_flight) return;
    next = queue->waiting.pop();
    dropped = queue->waiting.take_dropped();
    if (!next) {
      if (queue->dropped > 0) {
        log::info("shell", "Window " + label + " caught up; " + std::to_string(queue->dropped) + " events were dropped");
      }
      // The burst is over, so the next drop warns again.
      queue->dropped = 0;
    } else {
      queue->in_flight = true;
    }
  }
  tell_dropped(std::move(dropped));
  if (!next) return;
  const std::string& script = next->script;
  auto record = record_by_label(label);
  if (record == nullptr || record->view == nullptr) {
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->in_flight = false;
    }
    // Told after the lock is released, because a sender's callback may take locks or send another
    // event.
    if (next->handover) next->handover->tell(false);
    drain_events(label, queue);  // nobody to deliver to: the rest goes the same way
    return;
  }
  // What the callback needs after this call has returned. The poster is shared, so it can still be
  // asked once the loop has stopped; its post then answers false and `app` is never used.
  struct Pending {
    GtkApp* app;
    std::shared_ptr<MainPoster> poster;
    std::string label;
    std::shared_ptr<EventQueue> queue;
  };
  auto* pending = new Pending{this, poster_, label, queue};
  webkit_web_view_evaluate_javascript(
      record->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> done(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          std::fprintf(stderr, "script failed in page: %s\n", error->message);
          g_error_free(error);
        }
        if (value) g_object_unref(value);
        {
          std::lock_guard<std::mutex> lock(done->queue->mutex);
          done->queue->in_flight = false;
          // Set together with clearing in_flight, because the next drain is posted just below.
          // Otherwise a sender arriving in between would post a second one. A script that failed
          // gets here too, so one error does not stall the queue.
          done->queue->drain_posted = true;
        }
        // Through the loop, so a page that answers at once cannot keep this call stack growing.
        GtkApp* app = done->app;
        auto queue = done->queue;
        std::string label = done->label;
        done->poster->post([app, label, queue] { app->drain_events(label, queue); });
      },
      pending);
  // True means that WebKit has been given the script, not that the script has finished or
  // succeeded.
  if (next->handover) next->handover->tell(true);
}

// The first request decides the exit code, and later ones change nothing. Without a running loop
// only the flags are set, and run() reads exiting_ before it would enter the loop.
void GtkApp::request_exit(int exit_code) {
  run_on_main([this, exit_code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = exit_code;
    if (loop_running_) gtk_main_quit();
  });
}

// Sets the flag before asking for the exit, because run() looks at it after the loop has ended and
// the exit events have been delivered.
void GtkApp::request_restart() {
  run_on_main([this] {
    restart_ = true;
    request_exit(0);
  });
}

namespace {

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(std::optional<GtkShellOptions> options) : options_(std::move(options)) {}

  Result<std::unique_ptr<App>> build(BuilderState state, std::shared_ptr<const config::AppContext> context) override {
    // Must succeed before any other GTK call; it answers false, where gtk_init would end the
    // program, when there is no display.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    startup_mark("gtk-init");
    GtkShellOptions options;
    // Options given to the constructor win over the context, and with neither the defaults apply.
    // They are moved out, so a backend is meant to build one app.
    if (options_) {
      options = std::move(*options_);
    } else if (context) {
      options = options_from_context(*context);
    }
    auto app = std::make_unique<GtkApp>(std::move(options), std::move(state), std::move(context));
    LUMENARK_RETURN_IF_ERROR(app->start());
    return std::unique_ptr<App>(std::move(app));
  }

  int run(App& app, RunEventHandler on_run_event) override {
    // The cast is unchecked and relies on `app` having come from this backend's build().
    return static_cast<GtkApp&>(app).run(std::move(on_run_event));
  }

 private:
  std::optional<GtkShellOptions> options_;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(GtkShellOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

// With no options of its own, this backend takes them from the context passed to build().
std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(std::nullopt); }

GtkShellOptions options_from_context(const config::AppContext& context) {
  GtkShellOptions options;
  const auto& product = context.configuration.product;
  options.product_name = product.product_name;
  options.version = product.version;
  // An empty identifier leaves the default in place, since start() and resolve_paths build folder
  // paths from it.
  if (!product.identifier.empty()) options.identifier = product.identifier;
  options.windows = startup_windows(context.configuration.app.windows);
  options.assets = context.assets;
  options.permissions = context.permissions;
  options.default_window_icon = config::load_default_window_icon();
  return options;
}

}  // namespace lumenark::shell::gtk
