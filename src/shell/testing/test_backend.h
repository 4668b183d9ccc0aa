// The in-process shell backend every command test runs on: no display, no web view. It keeps each
// window's state (full screen, visible, minimised, decorations, title, position and size) against a
// display list the test sets, records every window operation in order, records every emitted event,
// and delivers command calls as a page would (no permission check) with a future of the answer.
//
// The main thread: by default the backend runs its own main thread, which serves run_on_main, posted
// window operations and command calls in order, as the real shell's event loop does. With
// MainThread::kCaller the thread that builds the app is the main thread instead, and posted work waits
// until the test pumps it (pump(), wait(), settle()); then everything runs inline on the test thread.
// Queries from other threads wait for the main thread either way.
//
// TestShell is the world a test looks at; it outlives the app and may be used from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "shell/shell.h"

namespace lumenark::shell::testing {

// One window operation as the main thread carried it out, e.g. {"projector", "set_fullscreen", [true]}.
struct WindowOp {
  std::string label;
  std::string op;
  Json args = Json::array();
  bool operator==(const WindowOp&) const = default;
};

struct EmittedEvent {
  std::optional<std::string> window_label;  // absent: sent to every web view
  std::string event;
  Json payload;
};

enum class MainThread { kOwn = 0, kCaller };

struct TestShellOptions {
  MainThread main_thread = MainThread::kOwn;
  // Backend::run delivers Ready, then ends the loop at once (exit code 0) as if the last window closed.
  bool exit_when_ready = true;
  std::size_t workers = 4;
  std::size_t blocking_workers = 4;
};

// A default display: "Test Display", 1920x1080 at (0,0), scale 1, work area without a 40-pixel bar.
DisplayDescription make_display(std::string name, std::int32_t x, std::int32_t y, std::uint32_t width,
                                std::uint32_t height, double scale = 1.0);

// A window's state as the test backend keeps it. Positions and sizes are physical pixels; the client
// area is the whole window (the test backend draws no frame).
struct TestWindowState {
  std::string label;
  WindowSpec window_spec;
  bool closed = false;
  bool fullscreen = false;
  bool visible = true;
  bool minimized = false;
  bool decorations = true;
  bool focused = false;
  bool minimizable = true;
  bool closable = true;
  bool all_workspaces = false;
  std::string title;
  PhysicalRect rect;
  std::optional<PhysicalRect> before_fullscreen;
  std::uint64_t native_id = 0;
  std::vector<std::string> extra_webviews;
};

class TestApp;

class TestShell : public std::enable_shared_from_this<TestShell> {
 public:
  static std::shared_ptr<TestShell> create(TestShellOptions options = {});
  ~TestShell();
  TestShell(const TestShell&) = delete;
  TestShell& operator=(const TestShell&) = delete;

  // A backend that builds its app on this shell. One app at a time.
  std::unique_ptr<Backend> backend();
  // The app built last, while it lives; nullptr otherwise.
  TestApp* app();

  // ---- Displays (any time; window placement is recomputed on the next query) ----
  void set_displays(std::vector<DisplayDescription> displays, std::optional<std::size_t> primary_index = 0);
  // While set, displays() and primary_display() answer this error text.
  void fail_displays(std::optional<std::string> error);

  // ---- Failures ----
  // While set, Backend::build answers this error text.
  void fail_build(std::optional<std::string> error);
  // While set, an operation or query named `op` ("build_window", "set_fullscreen", "is_visible",
  // "current_display", ...) on window `label` ("*" for every window) answers this error text.
  // A failing operation is still recorded.
  void fail(const std::string& label, const std::string& op, std::optional<std::string> error);

  // ---- Paths the app answers (defaults under the system's temporary folder; nothing is created) ----
  void set_paths(Paths paths);
  Paths paths() const;

  // ---- What happened ----
  std::vector<WindowOp> ops() const;
  std::vector<WindowOp> ops_of(const std::string& label) const;
  void clear_ops();
  std::vector<EmittedEvent> events() const;
  void clear_events();
  std::vector<std::string> initialized_plugins() const;  // names, in the order the build initialised them
  std::vector<RunEventKind> run_events() const;
  bool restart_requested() const;

  // ---- Calls as a page makes them ----
  // Delivers `call` on the main thread (plugin calls "plugin:<name>|<cmd>" to the plugin, every other
  // name to the invoke handler). An unhandled call is answered "command <name> not found". Missing
  // labels default to the main window's; the app handle is filled in.
  std::future<InvokeResponse> invoke(CommandCall call);
  std::future<InvokeResponse> invoke(const std::string& name, Json args = Json::object(),
                                     const std::string& window_label = std::string(config::kMainWindowLabel));
  std::future<InvokeResponse> invoke_bytes(const std::string& name, Bytes body, Headers headers = {},
                                           const std::string& window_label = std::string(config::kMainWindowLabel));
  // Waits for an answer; on the main thread it pumps posted work meanwhile. Then settles.
  InvokeResponse wait(std::future<InvokeResponse>& answer);
  InvokeResponse call(const std::string& name, Json args = Json::object(),
                      const std::string& window_label = std::string(config::kMainWindowLabel));

  // A copy of an open window's state; absent when there is no such window.
  std::optional<TestWindowState> window_state(const std::string& label) const;
  // Changes an open window's state as the user or the window manager would (no operation is
  // recorded); false when there is no such window.
  bool update_window(const std::string& label, const std::function<void(TestWindowState&)>& change);
  // The user closes a window.
  bool user_close(const std::string& label);

  // Adds a second web view to a window, so it is no longer a plain web-view window (the browser window).
  void add_webview(const std::string& window_label, const std::string& webview_label);

  // ---- The main thread ----
  bool on_main_thread() const;
  // Runs everything posted so far (main thread only); answers how many items ran.
  std::size_t pump();
  // Waits until every item posted so far has run (pumping when called on the main thread).
  void settle();

  const TestShellOptions& options() const { return options_; }

  // ---- For TestApp and TestWindow ----
  struct Loop;
  Loop& loop() { return *loop_; }

 private:
  friend class TestApp;
  friend class TestWindow;
  friend class TestBackendImpl;
  explicit TestShell(TestShellOptions options);

  struct Failure {
    std::string label;
    std::string op;
    std::string error;
  };

  // REQUIRES: mu_ held.
  std::optional<std::string> failure_locked(const std::string& label, const std::string& op) const;
  std::optional<DisplayDescription> display_of_locked(const PhysicalRect& rect) const;
  void record_locked(const std::string& label, const std::string& op, Json args);

  TestShellOptions options_;
  std::shared_ptr<Loop> loop_;  // shared with the own main thread, which may outlive the shell

  mutable std::mutex mu_;  // guards everything below
  std::vector<DisplayDescription> displays_;
  std::optional<std::size_t> primary_;
  std::optional<std::string> displays_error_;
  std::optional<std::string> build_error_;
  std::vector<Failure> failures_;
  Paths paths_;
  std::vector<WindowOp> ops_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> plugins_;
  std::vector<RunEventKind> run_events_;
  bool restart_ = false;
  std::map<std::string, std::shared_ptr<TestWindowState>> windows_;  // open windows by label
  TestApp* app_ = nullptr;
  std::uint64_t next_native_id_ = 0x400001;
};

// The application handle of the test backend. Built by TestShell's backend; owns its run time.
class TestApp : public App {
 public:
  TestApp(std::shared_ptr<TestShell> shell, BuilderState state, std::shared_ptr<const config::AppContext> context);
  ~TestApp() override;

  Result<WindowPtr> build_window(const WindowSpec& window_spec) override;
  WindowPtr get_window(const std::string& label) override;
  std::vector<WindowPtr> windows() override;
  Result<std::vector<DisplayDescription>> displays() override;
  Result<std::optional<DisplayDescription>> primary_display() override;
  void emit(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event, const Json& payload) override;
  void run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  void request_exit(int exit_code) override;
  void request_restart() override;
  Runtime& runtime() override { return *runtime_; }
  const StateRegistry& states() const override { return state_.states; }
  const Paths& paths() const override { return paths_; }
  const config::AppContext& context() const override;

  TestShell& shell() { return *shell_; }
  BuilderState& builder_state() { return state_; }
  // The exit code asked for, once an exit was requested.
  std::optional<int> exit_code() const;

 private:
  friend class TestBackendImpl;
  friend class TestShell;
  Result<WindowPtr> build_window_on_main(const WindowSpec& window_spec);

  std::shared_ptr<TestShell> shell_;
  BuilderState state_;
  std::shared_ptr<const config::AppContext> context_;
  Paths paths_;
  std::unique_ptr<Runtime> runtime_;
  mutable std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  std::optional<int> exit_code_;  // guarded by exit_mu_
};

}  // namespace lumenark::shell::testing
