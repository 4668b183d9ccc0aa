// Internals of the GTK backend shared by its files. Everything here that touches GTK or WebKit runs on
// the main thread; MainPoster and the atomic flags of WindowRecord are what other threads may use.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.h"
#include "shell/event_lanes.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/runtime.h"

namespace lumenark::shell::gtk {

inline constexpr const char* kWindowClosed = "the window is closed";
inline constexpr const char* kShellNotRunning = "the shell is not running";  // a window asked for while exiting

// Hands work to the main thread's GTK main loop. Shared by every window handle, so a handle that
// outlives the application still fails cleanly.
class MainPoster {
 public:
  MainPoster() : main_thread_(std::this_thread::get_id()) {}
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool accepting() const { return accepting_.load(); }
  // After this, post() refuses; work posted before it is still in the loop's queue to be drained.
  void stop_accepting() {
    std::lock_guard<std::mutex> lock(post_mutex_);
    accepting_.store(false);
  }

  // Queues `work` for the main loop; `dropped` runs instead when the work is discarded unrun.
  // Answers false (and runs neither) when the shell no longer takes work.
  bool post(std::function<void()> work, std::function<void()> dropped = {});

  // Runs `work` at once on the main thread, else posts it; refused work is destroyed unrun, as
  // App::run_on_main promises (call_on_main waits through this).
  void run_on_main(std::function<void()> work) {
    if (on_main_thread()) {
      work();
      return;
    }
    (void)post(std::move(work));
  }

 private:
  std::thread::id main_thread_;
  std::mutex post_mutex_;  // orders post() against stop_accepting()
  std::atomic<bool> accepting_{true};
};

// Main-thread state of one window.
struct WindowRecord {
  std::string label;
  GtkWidget* window = nullptr;  // main thread only; null once destroyed
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // holds the page's view; child views of our own go over it
  std::atomic<bool> closed{false};
  bool fullscreen = false;  // as last requested, corrected by the window manager's reports
  bool minimizable = true;
  bool closable = true;
  bool devtools = false;
  bool page_hook_done = false;
  // A window manager applies a resize (and leaving full screen) some time after it is asked, so a
  // centring asked before the new size arrived is done again when a configure brings that size.
  std::optional<std::pair<int, int>> asked_size;  // logical pixels, from the last set_size_*
  gint64 center_until_us = 0;                       // monotonic; 0 when no centring waits
  bool center_waits_for_size = false;               // the asked size has not arrived yet
  std::pair<int, int> centered_frame{0, 0};         // the frame size the last centring used
};

// The events on their way to one window's page. One script is evaluated at a time; those that come
// meanwhile wait here, each in its lane, within the lane's bound (the oldest of a lane give way to
// its newer ones), so a sender faster than the page neither grows memory nor buries the page's own
// timers under scripts, nor pushes out the events of other lanes. Any thread.
struct EventQueue {
  std::mutex mutex;
  WaitingEvents waiting;            // guarded by mutex
  bool in_flight = false;           // guarded by mutex; a script is being evaluated in the page
  bool drain_posted = false;        // guarded by mutex
  std::size_t dropped = 0;          // guarded by mutex; in the current burst
};

class GtkApp;

WindowPtr make_window_handle(std::shared_ptr<MainPoster> poster, std::shared_ptr<WindowRecord> record);

// Displays of the default display in physical pixels: the X server's RandR monitors in its order
// (virtual monitors included), else GDK's monitors. Main thread.
Result<std::vector<DisplayDescription>> list_displays();
// The monitor flagged primary, else the first.
Result<std::optional<DisplayDescription>> primary_display_of();
// The display that holds the largest part of `rect`; none when it overlaps no display.
std::optional<DisplayDescription> display_of_rect(const PhysicalRect& rect);
double window_scale(GtkWidget* window);
// Called for each configure of a window and each change of its frame extents: finishes a centring
// that waited for the asked size or for the decorations.
void center_when_sized(WindowRecord& record, int width, int height);

// The page scripts: the core API that makes `window.lumenark`, run first in every page of our own.
const std::string& core_page_script();
// Wraps a script so that it runs only in pages of our own scheme.
std::string own_pages_only(const std::string& script);

// The origin of a call from the address of the calling web view's page: local only for pages of our
// own scheme and host ("lumenark://localhost/..."), remote (with the address) for anything else.
config::CallOrigin origin_of_page(const char* page_uri);
// The origin of a call: local only when both the web view's page and the calling frame (its Referer,
// and its Origin when sent) are pages of our own; remote with the frame's address otherwise.
config::CallOrigin origin_of_call(const char* page_uri, const Headers& headers);

// Answers "plugin:<group>|<command>" for the shell's built-in command groups; false when `group` is
// not one of them.
bool handle_builtin_command(GtkApp& app, const std::string& group, const std::string& command, CommandCall& call);

class GtkApp : public App {
 public:
  GtkApp(GtkShellOptions options, BuilderState state, std::shared_ptr<const config::AppContext> context);
  ~GtkApp() override;

  Status start();  // web context, page scripts, plugins, set-up hook, configured windows
  int run(RunEventHandler on_run_event);

  Result<WindowPtr> build_window(const WindowSpec& window_spec) override;
  WindowPtr get_window(const std::string& label) override;
  std::vector<WindowPtr> windows() override;
  Result<std::vector<DisplayDescription>> displays() override {
    return call_on_main<std::vector<DisplayDescription>>(*poster_, list_displays);
  }
  Result<std::optional<DisplayDescription>> primary_display() override {
    return call_on_main<std::optional<DisplayDescription>>(*poster_, primary_display_of);
  }
  void emit(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event, const Json& payload) override;
  void emit_to_lane(const std::string& window_label, const std::string& event, const Json& payload,
                    const EventLane& lane, std::shared_ptr<EventHandover> handover = nullptr) override;
  void run_on_main(std::function<void()> work) override { poster_->run_on_main(std::move(work)); }
  bool on_main_thread() const override { return poster_->on_main_thread(); }
  void request_exit(int exit_code) override;
  void request_restart() override;
  Runtime& runtime() override { return runtime_; }
  const StateRegistry& states() const override { return state_.states; }
  const Paths& paths() const override { return paths_; }
  const config::AppContext& context() const override { return *context_; }

  const GtkShellOptions& options() const { return options_; }
  std::shared_ptr<WindowRecord> record_of(WebKitWebView* view);
  std::shared_ptr<WindowRecord> record_by_label(const std::string& label);

  // The command channel (channel_linux.cpp).
  void handle_scheme_request(WebKitURISchemeRequest* request);

 private:
  Result<WindowPtr> build_window_on_main(const WindowSpec& window_spec);
  void window_destroyed(WindowRecord* record);
  void evaluate_in(WindowRecord& record, const std::string& script);
  // Queues `script` for the page of window `label` and starts delivery if none is under way.
  void deliver_to(const std::string& label, std::string script, const EventLane& lane,
                  std::shared_ptr<EventHandover> handover = nullptr);
  void drain_events(const std::string& label, const std::shared_ptr<EventQueue>& queue);
  void dispatch_call(CommandCall call);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  GtkShellOptions options_;
  BuilderState state_;
  std::shared_ptr<const config::AppContext> context_;
  std::shared_ptr<MainPoster> poster_ = std::make_shared<MainPoster>();
  Runtime runtime_;
  Paths paths_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* scripts_ = nullptr;
  std::string page_hook_script_;  // LUMENARK_PAGE_SCRIPT's content, run once in window main

  std::mutex windows_mutex_;  // guards windows_
  std::map<std::string, std::shared_ptr<WindowRecord>> windows_;

  std::mutex events_mutex_;  // guards event_queues_
  std::map<std::string, std::shared_ptr<EventQueue>> event_queues_;  // by window label

  int exit_code_ = 0;
  bool exiting_ = false;
  bool restart_ = false;
  bool loop_running_ = false;
};

}  // namespace lumenark::shell::gtk
