/*
 * Runs an application's windows, commands and events in memory, so that tests can drive it and
 * read back what it did. Work for the main thread goes through one queue, served by a thread of
 * its own or by the thread that built the application. Window calls go to that thread and there
 * read or change a shared state record under the shell's mutex; a command is routed there too, and
 * its answer comes back through a future. The application must be built before a command can reach
 * a handler, and its destruction closes the windows and detaches it from the shell.
 */
#include "shell/testing/test_backend.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "config/app_config.h"
#include "config/app_context.h"
#include "shell/runtime.h"
#include "shell/window_settings.h"

namespace lumenark::shell::testing {

// ---- The main thread's queue ------------------------------------------------------------------

struct TestShell::Loop {
  // Held only while work moves in or out of the queue. Work runs and is destroyed with it
  // released, so an item may post further items.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;  // guarded by mu
  bool stopped = false;                     // guarded by mu
  // Read without the mutex by whichever thread asks if it is the main one. The constructor sets it
  // first; run_own, or build for a caller-run loop, then moves the role.
  std::atomic<std::thread::id> main_id;
  // Started only for MainThread::kOwn; otherwise it is not joinable and stop has nothing to join.
  std::thread own;

  bool is_main() const { return std::this_thread::get_id() == main_id.load(); }
  bool on_main_thread() const { return is_main(); }

  // At once on the main thread, else queued; refused work is destroyed unrun, as App::run_on_main
  // promises (call_on_main waits through this).
  void run_on_main(std::function<void()> work) {
    // An exception from work run here reaches the caller, while queued work goes through run_one,
    // which catches it.
    if (is_main()) {
      work();
      return;
    }
    (void)post(std::move(work));
  }

  // False means the loop has stopped and the work dies unrun. True means only that it was queued:
  // stop may still drop it.
  bool post(std::function<void()> work) {
    {
      std::lock_guard lock(mu);
      if (stopped) return false;
      queue.push_back(std::move(work));
    }
    cv.notify_all();
    return true;
  }

  // An exception ends here as a line on standard error, so that one failing item neither stops the
  // loop nor, on the own thread, ends the process.
  static void run_one(std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "test shell: posted work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "test shell: posted work failed\n");
    }
  }

  // Runs items until the queue is found empty, including those posted by the items themselves, and
  // returns how many ran. The mutex is taken afresh for each item.
  std::size_t pump() {
    std::size_t n = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) return n;
        work = std::move(queue.front());
        queue.pop_front();
      }
      run_one(work);
      ++n;
    }
  }

  // Runs at most one item, waiting up to `timeout` for one to arrive.
  bool run_one_within(std::chrono::milliseconds timeout) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, timeout, [&] { return stopped || !queue.empty(); })) return false;
      // The wait was ended by stop, not by new work.
      if (queue.empty()) return false;
      work = std::move(queue.front());
      queue.pop_front();
    }
    run_one(work);
    return true;
  }

  void run_own() {
    // Taken before any work is served, because create spins until it sees the main role leave its
    // own thread.
    main_id = std::this_thread::get_id();
    for (;;) {
      // Scoped to one turn, so that what an item holds is let go before the next wait.
      std::function<void()> work;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopped || !queue.empty(); });
        // stop empties the queue in the same locked step that sets stopped, so an empty queue here
        // means that the loop is over.
        if (queue.empty()) return;
        work = std::move(queue.front());
        queue.pop_front();
      }
      run_one(work);
    }
  }

  void stop() {
    // Takes the queue out so that the work is destroyed after the mutex is released; a destructor
    // that posts would otherwise lock it twice on one thread.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu);
      stopped = true;
      dropped.swap(queue);  // waiters on dropped queries see a broken promise
    }
    cv.notify_all();
    dropped.clear();
    if (!own.joinable()) return;
    // The last reference to the shell may be dropped by work running on its own main thread.
    if (std::this_thread::get_id() == own.get_id()) {
      // A thread cannot join itself. Detached, it finishes the current item and leaves run_own,
      // and its own reference keeps the loop alive until then.
      own.detach();
    } else {
      own.join();
    }
  }
};

namespace {

constexpr const char* kWindowGone = "window not found";

// Edges are widened to 64 bits before the addition, so a position near the 32-bit limit cannot
// wrap. An 800x600 window at (1800, 0) over a 1920x1080 display at the origin spans 1800 to 1920
// and 0 to 600, which gives 120 * 600 = 72000. Rectangles that only touch give 0.
std::int64_t overlap_area(const PhysicalRect& a, const PhysicalRect& b) {
  std::int64_t left = std::max<std::int64_t>(a.position.x, b.position.x);
  std::int64_t top = std::max<std::int64_t>(a.position.y, b.position.y);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{a.position.x} + a.size.width,
                                              std::int64_t{b.position.x} + b.size.width);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.position.y} + a.size.height,
                                               std::int64_t{b.position.y} + b.size.height);
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

// Turns a logical length into whole pixels: 800 at scale 1.5 gives 1200. The negated test also
// sends NaN to 0, and the cap keeps the cast within 32 bits.
std::uint32_t scaled(double logical, double scale) {
  double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, 1e9));
}

Paths default_paths() {
  static std::atomic<int> counter{0};
  namespace fs = std::filesystem;
  // The process id and a running number give each shell a root of its own, so tests side by side
  // do not share files. Only strings are built; no directory is created.
  fs::path root = fs::temp_directory_path() /
                  ("lumenark-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  Paths p;
  p.roaming_data = (root / "roaming" / "com.lumenark.app").string();
  p.local_data = (root / "local" / "com.lumenark.app").string();
  p.log_dir = (root / "local" / "com.lumenark.app" / "logs").string();
  p.resource_dir = (root / "resources").string();
  p.videos = (root / "Videos").string();
  p.downloads = (root / "Downloads").string();
  p.home = root.string();
  return p;
}

}  // namespace

DisplayDescription make_display(std::string name, std::int32_t x, std::int32_t y, std::uint32_t width,
                                std::uint32_t height, double scale) {
  DisplayDescription d;
  d.name = std::move(name);
  d.size = {width, height};
  d.position = {x, y};
  // The bottom 40 pixels are kept out of the work area, so a height of 1080 leaves 1040. A display
  // no taller than 40 keeps its full height, since the unsigned subtraction could wrap.
  d.work_area = {{x, y}, {width, height > 40 ? height - 40 : height}};
  d.scale_factor = scale;
  return d;
}

// ---- Windows ----------------------------------------------------------------------------------

class TestWindow : public Window {
 public:
  // label_ is read from the member state_, as the parameter has been moved from by then; this
  // depends on the order in which the members are declared.
  TestWindow(std::shared_ptr<TestShell> shell, std::shared_ptr<TestWindowState> state)
      : shell_(std::move(shell)), state_(std::move(state)), label_(state_->label) {}

  // Answers from the window's own copy, with no lock and no trip to the main thread, so it also
  // works after the window has closed.
  const std::string& label() const override { return label_; }
  // Reads under the mutex on the calling thread, unlike the getters below, so it neither waits for
  // the main thread nor fails on a closed window.
  bool is_plain_webview_window() const override {
    std::lock_guard lock(shell_->mu_);
    return state_->extra_webviews.empty();
  }

  Result<bool> is_fullscreen() override {
    return query<bool>("is_fullscreen", [](TestWindowState& s) { return s.fullscreen; });
  }
  Result<bool> is_visible() override {
    return query<bool>("is_visible", [](TestWindowState& s) { return s.visible; });
  }
  Result<bool> is_minimized() override {
    return query<bool>("is_minimized", [](TestWindowState& s) { return s.minimized; });
  }
  Result<std::optional<DisplayDescription>> current_display() override {
    // A raw pointer is enough, because the closure that query builds around this lambda holds a
    // shared reference to the same shell.
    TestShell* shell = shell_.get();
    return query<std::optional<DisplayDescription>>(
        "current_display", [shell](TestWindowState& s) { return shell->display_of_locked(s.rect); });
  }
  Result<std::string> title() override {
    return query<std::string>("title", [](TestWindowState& s) { return s.title; });
  }
  Result<PhysicalRect> outer_rect() override {
    return query<PhysicalRect>("outer_rect", [](TestWindowState& s) { return s.rect; });
  }
  // No frame is simulated, so the inner and outer rectangles are the same.
  Result<PhysicalRect> inner_rect() override {
    return query<PhysicalRect>("inner_rect", [](TestWindowState& s) { return s.rect; });
  }
  Result<double> scale_factor() override {
    TestShell* shell = shell_.get();
    return query<double>("scale_factor", [shell](TestWindowState& s) {
      auto d = shell->display_of_locked(s.rect);
      // A window that lies on no display is treated as having scale 1.0.
      return d ? d->scale_factor : 1.0;
    });
  }
  Result<std::uint64_t> native_id() override {
    return query<std::uint64_t>("native_id", [](TestWindowState& s) { return s.native_id; });
  }

  Status show() override {
    return operate("show", Json::array(), [](TestShell&, TestWindowState& s) { s.visible = true; });
  }
  Status hide() override {
    return operate("hide", Json::array(), [](TestShell&, TestWindowState& s) { s.visible = false; });
  }
  Status unminimize() override {
    return operate("unminimize", Json::array(), [](TestShell&, TestWindowState& s) { s.minimized = false; });
  }
  Status set_fullscreen(bool on) override {
    return operate("set_fullscreen", Json::array({on}), [on](TestShell& shell, TestWindowState& s) {
      // A repeated request changes nothing; without this check a second "on" would replace the
      // saved rectangle with the full-screen one. The call is recorded all the same, since operate
      // does that first.
      if (on == s.fullscreen) return;
      if (on) {
        s.before_fullscreen = s.rect;
        // Covers the whole display, not its work area. A window on no display keeps its rectangle,
        // yet still counts as full screen.
        if (auto d = shell.display_of_locked(s.rect)) s.rect = {d->position, d->size};
      } else if (s.before_fullscreen) {
        s.rect = *s.before_fullscreen;
        s.before_fullscreen.reset();
      }
      s.fullscreen = on;
    });
  }
  Status set_decorations(bool on) override {
    return operate("set_decorations", Json::array({on}), [on](TestShell&, TestWindowState& s) { s.decorations = on; });
  }
  Status set_size_logical(double width, double height) override {
    return operate("set_size_logical", Json::array({width, height}),
                   [width, height](TestShell& shell, TestWindowState& s) {
                     auto d = shell.display_of_locked(s.rect);
                     double scale = d ? d->scale_factor : 1.0;
                     // Minimum sizes are logical, so they apply before scaling: a width of 300
                     // with a minimum of 400 at scale 1.5 becomes 600 pixels.
                     double w = std::max(width, s.window_spec.min_width.value_or(0));
                     double h = std::max(height, s.window_spec.min_height.value_or(0));
                     s.rect.size = {scaled(w, scale), scaled(h, scale)};
                   });
  }
  Status set_size_physical(std::uint32_t width, std::uint32_t height) override {
    return operate("set_size_physical", Json::array({width, height}),
                   [width, height](TestShell&, TestWindowState& s) { s.rect.size = {width, height}; });
  }
  Status set_position_physical(std::int32_t x, std::int32_t y) override {
    return operate("set_position_physical", Json::array({x, y}),
                   [x, y](TestShell&, TestWindowState& s) { s.rect.position = {x, y}; });
  }
  Status center() override {
    return operate("center", Json::array(), [](TestShell& shell, TestWindowState& s) {
      auto d = shell.display_of_locked(s.rect);
      // A window on no display is centred on the primary one; with no valid primary either, it
      // stays where it is.
      if (!d && shell.primary_ && *shell.primary_ < shell.displays_.size()) d = shell.displays_[*shell.primary_];
      if (!d) return;
      const auto& area = d->work_area;
      // The subtraction is signed so that a window larger than the work area gets a negative
      // offset. In a 1920x1040 area at the origin, an 800x600 window lands at (560, 220), and one
      // 2000 wide starts at x = -40.
      s.rect.position.x = area.position.x + (static_cast<std::int32_t>(area.size.width) -
                                             static_cast<std::int32_t>(s.rect.size.width)) / 2;
      s.rect.position.y = area.position.y + (static_cast<std::int32_t>(area.size.height) -
                                             static_cast<std::int32_t>(s.rect.size.height)) / 2;
    });
  }
  Status set_focus() override {
    return operate("set_focus", Json::array(), [](TestShell& shell, TestWindowState& s) {
      // Focus is exclusive: it is taken from every window, this one included, and then given to
      // this one.
      for (auto& [label, other] : shell.windows_) other->focused = false;
      s.focused = true;
    });
  }
  Status set_minimizable(bool on) override {
    return operate("set_minimizable", Json::array({on}), [on](TestShell&, TestWindowState& s) { s.minimizable = on; });
  }
  Status set_closable(bool on) override {
    return operate("set_closable", Json::array({on}), [on](TestShell&, TestWindowState& s) { s.closable = on; });
  }
  Status set_visible_on_all_workspaces(bool on) override {
    return operate("set_visible_on_all_workspaces", Json::array({on}),
                   [on](TestShell&, TestWindowState& s) { s.all_workspaces = on; });
  }
  Status close() override {
    return operate("close", Json::array(), [](TestShell& shell, TestWindowState& s) {
      // The flag makes calls through other handles to this window fail. The closure in operate
      // still holds the state, so s.label stays valid while the map entry goes.
      s.closed = true;
      shell.windows_.erase(s.label);
    });
  }

 private:
  // Runs `read` on the main thread under the shell's mutex and waits for the value, so it sees the
  // changes this thread posted earlier through operate. A closed window is reported ahead of a
  // planned failure, and reads are not recorded among the ops.
  template <typename T>
  Result<T> query(const char* name, std::function<T(TestWindowState&)> read) {
    auto shell = shell_;
    auto state = state_;
    std::string op = name;
    std::function<Result<T>()> run = [shell, state, op, read]() -> Result<T> {
      std::lock_guard lock(shell->mu_);
      if (state->closed) return fail(kWindowGone);
      if (auto e = shell->failure_locked(state->label, op)) return fail(*e);
      return read(*state);
    };
    return call_on_main<T>(shell_->loop(), std::move(run));
  }

  // Applies a change at once on the main thread and returns its true outcome. From another thread
  // it only queues the change: success then means accepted, and a planned failure shows only in
  // the state being left unchanged.
  Status operate(const char* name, Json args, std::function<void(TestShell&, TestWindowState&)> apply) {
    // The closure holds shared copies instead of `this`, since a posted change can run after this
    // window handle is gone.
    auto shell = shell_;
    auto state = state_;
    std::string op = name;
    auto run = [shell, state, op, args, apply]() -> Status {
      std::lock_guard lock(shell->mu_);
      if (state->closed) return fail(kWindowGone);
      // Recorded before the planned failure is looked up, so ops() also lists calls that were made
      // to fail. Calls on a closed window are not listed.
      shell->record_locked(state->label, op, args);
      if (auto e = shell->failure_locked(state->label, op)) return fail(*e);
      // The mutex is still held here, which is why the changes use display_of_locked and the
      // shell's members directly.
      apply(*shell, *state);
      return ok_status();
    };
    if (shell_->loop().is_main()) return run();
    {
      // Lets an off-thread caller hear at once of a window already closed. The closure checks
      // again, as the window may close before its turn comes.
      std::lock_guard lock(shell_->mu_);
      if (state_->closed) return fail(kWindowGone);
    }
    if (!shell_->loop().post([run] { (void)run(); })) return fail(kMainLoopGone);
    return ok_status();
  }

  std::shared_ptr<TestShell> shell_;
  std::shared_ptr<TestWindowState> state_;
  std::string label_;
};

// ---- The backend ------------------------------------------------------------------------------

class TestBackendImpl : public Backend {
 public:
  explicit TestBackendImpl(std::shared_ptr<TestShell> shell) : shell_(std::move(shell)) {}

  // Initializes the plugins, opens the start-up windows and calls setup, in that order on the main
  // thread, and stops at the first error. On failure the half-started app is destroyed on return,
  // which closes the windows already built.
  Result<std::unique_ptr<App>> build(BuilderState state, std::shared_ptr<const config::AppContext> context) override {
    {
      std::lock_guard lock(shell_->mu_);
      if (shell_->build_error_) return fail(*shell_->build_error_);
    }
    // The building thread takes the main role, whichever thread created the shell. This must come
    // before call_on_main, which would otherwise wait on a queue that no one serves.
    if (shell_->options_.main_thread == MainThread::kCaller) shell_->loop_->main_id = std::this_thread::get_id();
    auto app = std::make_unique<TestApp>(shell_, std::move(state), std::move(context));
    TestApp* raw = app.get();
    std::function<Status()> start = [raw, shell = shell_]() -> Status {
      for (auto& plugin : raw->state_.plugins) {
        {
          std::lock_guard lock(shell->mu_);
          // Listed before initialize runs, so a plugin that fails still appears. The lock ends
          // first because initialize may call back into the app.
          shell->plugins_.push_back(plugin->name());
        }
        LUMENARK_RETURN_IF_ERROR(plugin->initialize(*raw));
      }
      if (raw->context_) {
        for (const auto& window_spec : startup_windows(raw->context_->configuration.app.windows)) {
          auto built = raw->build_window_on_main(window_spec);
          if (!built.ok()) return built.error();
        }
      }
      if (raw->state_.setup) LUMENARK_RETURN_IF_ERROR(raw->state_.setup(*raw));
      return ok_status();
    };
    Status started = call_on_main<void>(shell_->loop(), std::move(start));
    if (!started.ok()) return started.error();
    return std::unique_ptr<App>(std::move(app));
  }

  // Delivers ready, waits until an exit code is set, then delivers exit-requested and exit, each
  // handled on the main thread before the next step.
  int run(App& app, RunEventHandler on_run_event) override {
    auto& test_app = static_cast<TestApp&>(app);
    auto deliver = [&](RunEvent event) {
      // Capturing by reference relies on call_on_main not returning before this has run or been
      // dropped.
      std::function<Status()> fn = [&]() -> Status {
        {
          std::lock_guard lock(shell_->mu_);
          shell_->run_events_.push_back(event.kind);
        }
        // Called with the mutex released, so that the handler can use the app and the shell; the
        // event is already on record by then.
        if (on_run_event) on_run_event(app, event);
        return ok_status();
      };
      (void)call_on_main<void>(shell_->loop(), std::move(fn));
    };
    deliver(RunEvent{RunEventKind::kReady, 0});
    // An exit requested by the ready handler keeps its own code; only without one is 0 asked for.
    if (shell_->options_.exit_when_ready && !test_app.exit_code()) test_app.request_exit(0);
    // A caller-run loop has no other thread to serve it, so this one does. The time bound makes it
    // look at the exit code again even if no work arrives.
    if (shell_->loop().is_main()) {
      while (!test_app.exit_code()) shell_->loop().run_one_within(std::chrono::milliseconds(50));
    } else {
      // The loop's own thread serves the queue, so this thread only sleeps until request_exit sets
      // the code.
      std::unique_lock lock(test_app.exit_mu_);
      test_app.exit_cv_.wait(lock, [&] { return test_app.exit_code_.has_value(); });
    }
    int code = *test_app.exit_code();
    deliver(RunEvent{RunEventKind::kExitRequested, code});
    deliver(RunEvent{RunEventKind::kExit, code});
    return code;
  }

 private:
  std::shared_ptr<TestShell> shell_;
};

// ---- TestShell --------------------------------------------------------------------------------

std::shared_ptr<TestShell> TestShell::create(TestShellOptions options) {
  auto shell = std::shared_ptr<TestShell>(new TestShell(options));
  if (options.main_thread == MainThread::kOwn) {
    // The thread holds the loop and not the shell, so it does not keep the shell alive and the
    // destructor can still run and stop it.
    shell->loop_->own = std::thread([loop = shell->loop_] { loop->run_own(); });
    // Wait until the own thread has claimed the main role.
    while (shell->loop_->main_id.load() == std::this_thread::get_id()) std::this_thread::yield();
  }
  return shell;
}

TestShell::TestShell(TestShellOptions options) : options_(options), loop_(std::make_shared<Loop>()) {
  // The creating thread is main until another claims the role. The spin in create relies on this
  // starting value to notice the change.
  loop_->main_id = std::this_thread::get_id();
  displays_ = {make_display("Test Display", 0, 0, 1920, 1080)};
  primary_ = 0;
  paths_ = default_paths();
}

TestShell::~TestShell() { loop_->stop(); }

// shared_from_this needs a shell owned by a shared_ptr, as create returns; the backend then keeps
// the shell alive.
std::unique_ptr<Backend> TestShell::backend() { return std::make_unique<TestBackendImpl>(shared_from_this()); }

// Null before an app is built and after it is destroyed. The shell does not own the app, so the
// pointer is good only while the app lives.
TestApp* TestShell::app() {
  std::lock_guard lock(mu_);
  return app_;
}

// The index is not checked here; its users treat one past the end as no primary display, and new
// windows then open on the first display listed.
void TestShell::set_displays(std::vector<DisplayDescription> displays, std::optional<std::size_t> primary_index) {
  std::lock_guard lock(mu_);
  displays_ = std::move(displays);
  primary_ = primary_index;
}

// While set, displays() and primary_display() answer with this error; a window's own
// current_display still reads the list. An empty optional clears it.
void TestShell::fail_displays(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  displays_error_ = std::move(error);
}

void TestShell::fail_build(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  build_error_ = std::move(error);
}

// A plan stays in force for every later matching call until it is cleared with an empty optional.
// The old entry goes first, so a label and op pair has at most one, and the label "*" matches
// every window.
void TestShell::fail(const std::string& label, const std::string& op, std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  std::erase_if(failures_, [&](const Failure& f) { return f.label == label && f.op == op; });
  if (error) failures_.push_back({label, op, *error});
}

// The app copies the paths when it is constructed, so a change made after the build does not reach
// that copy.
void TestShell::set_paths(Paths paths) {
  std::lock_guard lock(mu_);
  paths_ = std::move(paths);
}

Paths TestShell::paths() const {
  std::lock_guard lock(mu_);
  return paths_;
}

// A snapshot. Changes made off the main thread appear only once their posted work has run, so
// settle first.
std::vector<WindowOp> TestShell::ops() const {
  std::lock_guard lock(mu_);
  return ops_;
}

std::vector<WindowOp> TestShell::ops_of(const std::string& label) const {
  std::lock_guard lock(mu_);
  std::vector<WindowOp> out;
  for (const auto& op : ops_) {
    if (op.label == label) out.push_back(op);
  }
  return out;
}

void TestShell::clear_ops() {
  std::lock_guard lock(mu_);
  ops_.clear();
}

std::vector<EmittedEvent> TestShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void TestShell::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

std::vector<std::string> TestShell::initialized_plugins() const {
  std::lock_guard lock(mu_);
  return plugins_;
}

std::vector<RunEventKind> TestShell::run_events() const {
  std::lock_guard lock(mu_);
  return run_events_;
}

bool TestShell::restart_requested() const {
  std::lock_guard lock(mu_);
  return restart_;
}

// A copy, so later changes do not show in it. A closed window gives nothing, because closing takes
// it out of the map.
std::optional<TestWindowState> TestShell::window_state(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return *it->second;
}

// Runs `change` with the mutex held, so it should touch only the state it is given. No op is
// recorded and planned failures do not apply.
bool TestShell::update_window(const std::string& label, const std::function<void(TestWindowState&)>& change) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  change(*it->second);
  return true;
}

// Closes the window on the calling thread. Unlike TestWindow::close it records no op and cannot be
// made to fail; handles still held find the closed flag set.
bool TestShell::user_close(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second->closed = true;
  windows_.erase(it);
  return true;
}

// One added label is enough to make is_plain_webview_window answer false. An unknown window is
// ignored.
void TestShell::add_webview(const std::string& window_label, const std::string& webview_label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(window_label);
  if (it != windows_.end()) it->second->extra_webviews.push_back(webview_label);
}

std::optional<std::string> TestShell::failure_locked(const std::string& label, const std::string& op) const {
  // The first match wins, so between a "*" entry and one for the exact label, the one planned
  // earlier decides.
  for (const auto& f : failures_) {
    if ((f.label == label || f.label == "*") && f.op == op) return f.error;
  }
  return std::nullopt;
}

// Picks the display with the largest overlap. An 800-wide window at x = 1500 over two 1920-wide
// displays side by side has 420 columns on the first and 380 on the second, so the first is
// chosen. A tie keeps the display listed first, and no overlap gives nothing.
std::optional<DisplayDescription> TestShell::display_of_locked(const PhysicalRect& rect) const {
  std::optional<DisplayDescription> best;
  std::int64_t best_area = 0;
  for (const auto& d : displays_) {
    std::int64_t area = overlap_area(rect, PhysicalRect{d.position, d.size});
    if (area > best_area) {
      best_area = area;
      best = d;
    }
  }
  return best;
}

void TestShell::record_locked(const std::string& label, const std::string& op, Json args) {
  ops_.push_back(WindowOp{label, op, std::move(args)});
}

bool TestShell::on_main_thread() const { return loop_->is_main(); }

// Off the main thread this runs nothing and returns 0, as posted work must run on the main thread.
std::size_t TestShell::pump() { return loop_->is_main() ? loop_->pump() : 0; }

void TestShell::settle() {
  // On the main thread a marker would run at once, ahead of the work still queued, so the queue is
  // drained instead.
  if (loop_->is_main()) {
    loop_->pump();
    return;
  }
  // Everything posted before this marker has run once it answers; a gone loop has nothing to settle.
  (void)call_on_main<void>(*loop_, [] { return ok_status(); });
}

// Fills in the responder, the labels and the app, then routes the call on the main thread. An
// unknown command, an absent app and a stopped loop are all reported through the same future.
std::future<InvokeResponse> TestShell::invoke(CommandCall call) {
  // Shared because both the responder's callback and the refused post at the end may need to
  // answer.
  auto promise = std::make_shared<std::promise<InvokeResponse>>();
  auto future = promise->get_future();
  call.responder = Responder([promise](InvokeResponse r) {
    // A page reads an answer written as text as the JSON it is; tests read the value.
    if (r.kind == InvokeResponse::Kind::kJsonText) r = InvokeResponse::of_json(Json::parse(r.json_text));
    promise->set_value(std::move(r));
  });
  if (call.window_label.empty()) call.window_label = config::kMainWindowLabel;
  // Must follow the line above, so that an empty webview label takes the window label after its
  // default is filled in.
  if (call.webview_label.empty()) call.webview_label = call.window_label;
  TestApp* app = this->app();
  if (app == nullptr) {
    call.responder.reject("the application is not running");
    return future;
  }
  call.app = app;
  auto deliver = [app, call = std::move(call)]() mutable {
    // The call may be moved into the handler below. This copy shares its answered state, so it can
    // still tell afterwards whether an answer was given.
    Responder responder = call.responder;
    std::string name = call.name;
    bool handled = false;
    if (name.starts_with("plugin:")) {
      auto bar = name.find('|');
      if (bar != std::string::npos) {
        // For "plugin:fs|read" the bar is at 9, so two characters from position 7 give the plugin
        // "fs" and the rest is the command "read". A name without a bar falls through to "not
        // found".
        std::string plugin_name = name.substr(7, bar - 7);
        std::string command = name.substr(bar + 1);
        for (auto& plugin : app->builder_state().plugins) {
          if (plugin->name() == plugin_name) {
            // The first plugin with this name decides. If it declines, neither another plugin nor
            // invoke_handler is asked.
            handled = plugin->handle(*app, command, call);
            break;
          }
        }
      }
    } else if (app->builder_state().invoke_handler) {
      handled = app->builder_state().invoke_handler(std::move(call));
    }
    // A handler that declined but had already answered is left alone, and one that returned true
    // may answer later.
    if (!handled && !responder.used()) responder.reject("command " + name + " not found");
  };
  if (loop_->is_main()) {
    // The handler runs before invoke returns, and an exception from it reaches invoke's caller.
    deliver();
  } else if (!loop_->post(std::move(deliver))) {
    // The refused work never ran, so no handler will answer this call.
    promise->set_value(InvokeResponse::of_error(kMainLoopGone));
  }
  return future;
}

std::future<InvokeResponse> TestShell::invoke(const std::string& name, Json args, const std::string& window_label) {
  CommandCall call;
  call.name = name;
  call.payload = std::move(args);
  call.window_label = window_label;
  return invoke(std::move(call));
}

std::future<InvokeResponse> TestShell::invoke_bytes(const std::string& name, Bytes body, Headers headers,
                                                    const std::string& window_label) {
  CommandCall call;
  call.name = name;
  call.payload = std::move(body);
  call.headers = std::move(headers);
  call.window_label = window_label;
  return invoke(std::move(call));
}

// On the main thread it serves the queue while it waits, since the answer may depend on work
// queued there; the short bound lets it notice an answer set by another thread. There is no
// overall time limit.
InvokeResponse TestShell::wait(std::future<InvokeResponse>& answer) {
  if (loop_->is_main()) {
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      loop_->run_one_within(std::chrono::milliseconds(5));
    }
  }
  InvokeResponse response = answer.get();
  // Lets work that the command posted before answering take effect, so that the test sees the
  // results.
  settle();
  return response;
}

InvokeResponse TestShell::call(const std::string& name, Json args, const std::string& window_label) {
  auto answer = invoke(name, std::move(args), window_label);
  return wait(answer);
}

// ---- TestApp ----------------------------------------------------------------------------------

TestApp::TestApp(std::shared_ptr<TestShell> shell, BuilderState state, std::shared_ptr<const config::AppContext> context)
    : shell_(std::move(shell)), state_(std::move(state)), context_(std::move(context)) {
  paths_ = shell_->paths();
  runtime_ = std::make_unique<Runtime>(shell_->options_.workers, shell_->options_.blocking_workers);
  // Registered last: from here app() hands out this object and invoke may use it, so its run time
  // must already exist.
  std::lock_guard lock(shell_->mu_);
  shell_->app_ = this;
}

TestApp::~TestApp() {
  // Tasks still running may wait on the main thread; keep serving it until the run time has stopped.
  std::atomic<bool> stopped{false};
  // Shutdown blocks until the workers are done, so a helper thread does it while this one goes on
  // serving the queue.
  std::thread stopper([&] {
    runtime_->shutdown();
    stopped = true;
    // Wakes the loop below if it is waiting with nothing queued, so that it sees the flag
    // promptly.
    shell_->loop().post([] {});
  });
  if (shell_->loop().is_main()) {
    while (!stopped) shell_->loop().run_one_within(std::chrono::milliseconds(5));
  }
  stopper.join();
  std::lock_guard lock(shell_->mu_);
  // Another app built on the same shell may have taken the place; its registration must stay.
  if (shell_->app_ == this) shell_->app_ = nullptr;
  // Handles can outlive the app; the flag makes their later queries and changes fail as for a
  // closed window.
  for (auto& [label, window] : shell_->windows_) window->closed = true;
  shell_->windows_.clear();
}

Result<WindowPtr> TestApp::build_window(const WindowSpec& window_spec) {
  WindowSpec copy = window_spec;
  // Waits for the outcome even off the main thread, so an error such as a label already in use
  // gets back to the caller.
  return call_on_main<WindowPtr>(shell_->loop(), [this, copy] { return build_window_on_main(copy); });
}

Result<WindowPtr> TestApp::build_window_on_main(const WindowSpec& window_spec) {
  // Held to the end, so that the check for a label in use and the insertion are one step.
  std::lock_guard lock(shell_->mu_);
  // Sizes are recorded in logical units with the defaults filled in, so a spec without a size
  // shows 800 by 600.
  Json args = {{"url", window_spec.url},
               {"title", window_spec.title},
               {"width", window_spec.width.value_or(800)},
               {"height", window_spec.height.value_or(600)},
               {"decorations", window_spec.decorations},
               {"visible", window_spec.visible},
               {"focused", window_spec.focused},
               {"resizable", window_spec.resizable}};
  // Comes before both refusals below, so failed attempts are listed too.
  shell_->record_locked(window_spec.label, "build_window", args);
  if (auto e = shell_->failure_locked(window_spec.label, "build_window")) return fail(*e);
  if (shell_->windows_.count(window_spec.label) != 0) {
    return fail("a window with label `" + window_spec.label + "` already exists");
  }
  auto state = std::make_shared<TestWindowState>();
  state->label = window_spec.label;
  state->window_spec = window_spec;
  state->visible = window_spec.visible;
  state->decorations = window_spec.decorations;
  state->focused = window_spec.focused;
  state->title = window_spec.title;
  // Drawn from a counter, so a window built again under an old label gets a new id.
  state->native_id = shell_->next_native_id_++;
  std::optional<DisplayDescription> home;
  // The window opens at the corner of the primary display, else of the first one listed; with no
  // displays it sits at the default position with scale 1.0.
  if (shell_->primary_ && *shell_->primary_ < shell_->displays_.size()) {
    home = shell_->displays_[*shell_->primary_];
  } else if (!shell_->displays_.empty()) {
    home = shell_->displays_.front();
  }
  double scale = home ? home->scale_factor : 1.0;
  state->rect.position = home ? home->position : PhysicalPosition{};
  state->rect.size = {scaled(window_spec.width.value_or(800), scale), scaled(window_spec.height.value_or(600), scale)};
  // Done before the new window enters the map, so the flag set on it above survives.
  if (window_spec.focused) {
    for (auto& [label, other] : shell_->windows_) other->focused = false;
  }
  shell_->windows_[window_spec.label] = state;
  return WindowPtr(std::make_shared<TestWindow>(shell_, state));
}

// Makes a new handle on each call over the same state, so compare windows by label and not by
// pointer. An unknown or closed label gives null.
WindowPtr TestApp::get_window(const std::string& label) {
  std::lock_guard lock(shell_->mu_);
  auto it = shell_->windows_.find(label);
  if (it == shell_->windows_.end()) return nullptr;
  return std::make_shared<TestWindow>(shell_, it->second);
}

std::vector<WindowPtr> TestApp::windows() {
  std::lock_guard lock(shell_->mu_);
  std::vector<WindowPtr> out;
  for (auto& [label, state] : shell_->windows_) out.push_back(std::make_shared<TestWindow>(shell_, state));
  return out;
}

Result<std::vector<DisplayDescription>> TestApp::displays() {
  std::lock_guard lock(shell_->mu_);
  if (shell_->displays_error_) return fail(*shell_->displays_error_);
  return shell_->displays_;
}

Result<std::optional<DisplayDescription>> TestApp::primary_display() {
  std::lock_guard lock(shell_->mu_);
  if (shell_->displays_error_) return fail(*shell_->displays_error_);
  // Having no valid primary is a success with an empty value, distinct from the planned error
  // above.
  if (!shell_->primary_ || *shell_->primary_ >= shell_->displays_.size()) {
    return std::optional<DisplayDescription>();
  }
  return std::optional<DisplayDescription>(shell_->displays_[*shell_->primary_]);
}

// Only records the event, at once and on the calling thread; the empty target tells it apart from
// one sent to a single window.
void TestApp::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(shell_->mu_);
  shell_->events_.push_back({std::nullopt, event, payload});
}

void TestApp::emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
  std::lock_guard lock(shell_->mu_);
  // The label is stored as given, with no check that such a window exists.
  shell_->events_.push_back({window_label, event, payload});
}

void TestApp::run_on_main(std::function<void()> work) { shell_->loop().run_on_main(std::move(work)); }

bool TestApp::on_main_thread() const { return shell_->loop().is_main(); }

void TestApp::request_exit(int exit_code) {
  {
    std::lock_guard lock(exit_mu_);
    // The first request wins and later codes are ignored, so run can read the code again after its
    // wait.
    if (!exit_code_) exit_code_ = exit_code;
  }
  // Wakes run when the loop has a thread of its own, where run sleeps on this condition and not on
  // the queue.
  exit_cv_.notify_all();
  (void)shell_->loop().post([] {});  // wakes a loop run on the caller's thread
}

void TestApp::request_restart() {
  {
    std::lock_guard lock(shell_->mu_);
    // Set before the exit is requested, so that it is already visible when run returns.
    shell_->restart_ = true;
  }
  request_exit(0);
}

const config::AppContext& TestApp::context() const {
  // Stands in for a null context, and being static it keeps the returned reference valid after the
  // call.
  static const config::AppContext kEmpty;
  return context_ ? *context_ : kEmpty;
}

std::optional<int> TestApp::exit_code() const {
  std::lock_guard lock(exit_mu_);
  return exit_code_;
}

}  // namespace lumenark::shell::testing
