// The desktop application shell as the program sees it: windows with web views, displays, the command
// channel, events to pages, posting to the main thread, managed states, plugins and the run loop.
// One abstract interface with two implementations: the GTK/WebKit backend (the real program) and the
// in-process test backend (every command test). Neither is named here.
//
// Threads: the main thread runs the event loop and owns every window. Every Window operation may be
// called from any thread: on the main thread it runs at once; from another thread it is posted to the
// main thread and a query waits for its answer. Nothing on the main thread ever waits on a posted
// operation. Operations on a closed window fail quietly with an error (callers that only fire and
// forget discard it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/event_lanes.h"

namespace lumenark::config {
struct AppContext;  // built by the config module; the shell reads its window and permission settings
}

namespace lumenark::shell {

// Objects keep their keys in insertion order, so fixed records reach the page in the order their
// fields are written; status objects whose keys must be in ascending byte order go through
// sorted_object().
using Json = nlohmann::ordered_json;

// The same object with its keys in ascending byte order (members below the top level unchanged).
Json sorted_object(const Json& object);

// The text a page receives for `value`: byte for byte what nlohmann's dump(-1, ' ', false, replace)
// writes (compact, UTF-8 kept, each ill-formed sequence as U+FFFD), without its per-byte decoding of
// text that needs none: a 50-hit search answer is tens of kilobytes of plain text.
std::string json_text(const Json& value);
// Appends `text` as json_text writes a string; an ill-formed sequence is handled as dump() with
// `on_ill_formed` handles it (strict throws its type_error, replace writes U+FFFD).
void append_json_string(std::string& out, const std::string& text,
                        Json::error_handler_t on_ill_formed = Json::error_handler_t::replace);
// Throws what dump() throws for `value` (a type_error for ill-formed UTF-8), without writing it: the
// check that an answer can reach the page.
void check_json_text(const Json& value);

using Bytes = std::vector<std::uint8_t>;

class App;
class Runtime;

// ---- Geometry and displays --------------------------------------------------------------------

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// The shell's description of one display. Displays are identified by their physical top-left position.
struct DisplayDescription {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const DisplayDescription&) const = default;
};

// ---- Windows ----------------------------------------------------------------------------------

// What a new web-view window is built from. Sizes are logical pixels. Unset fields keep the shell's
// defaults (visible, focused, decorated, resizable, placed by the window manager).
struct WindowSpec {
  std::string label;
  std::string url;  // a page of the asset bundle, e.g. "/?mode=projector"
  std::string title;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool devtools = false;
};

// A handle to one window. Cheap to share; outlives the window itself (operations then fail).
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // True while every web view in this window bears the window's own label (a plain web-view window).
  virtual bool is_plain_webview_window() const = 0;

  // Queries: a value, or an error text when the window is gone or the shell cannot tell.
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<std::optional<DisplayDescription>> current_display() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<PhysicalRect> outer_rect() = 0;  // frame included, physical pixels, desktop coordinates
  virtual Result<PhysicalRect> inner_rect() = 0;  // client area, physical pixels, desktop coordinates
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::uint64_t> native_id() = 0;  // the X11 window id of the top-level window

  // Operations: fire and forget from the callers' point of view; they answer an error when the window
  // is gone or the operation could not be sent.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status set_size_logical(double width, double height) = 0;
  virtual Status set_size_physical(std::uint32_t width, std::uint32_t height) = 0;
  virtual Status set_position_physical(std::int32_t x, std::int32_t y) = 0;
  virtual Status center() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_minimizable(bool on) = 0;
  virtual Status set_closable(bool on) = 0;
  virtual Status set_visible_on_all_workspaces(bool on) = 0;
  virtual Status close() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// ---- The command channel ----------------------------------------------------------------------

enum class Origin { kNone = 0, kLocal, kRemote };

// An open file whose bytes answer a call: sent to the page as they are read, so the program never
// holds the whole file. Owns the descriptor until the channel takes it.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t size_bytes) : fd_(fd), size_bytes_(size_bytes) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd() const { return fd_; }
  std::uint64_t size_bytes() const { return size_bytes_; }
  int release() { return std::exchange(fd_, -1); }  // the caller closes it

 private:
  int fd_;
  std::uint64_t size_bytes_;
};

// What a command answers: JSON (as a value or already written), raw bytes, an open file's bytes, or
// an error text that rejects the caller's promise.
struct InvokeResponse {
  // kJsonText: a JSON answer already written as its text (json_text's bytes), for answers large
  // enough that building the value only to write it would cost more than the answer itself.
  // kFile: raw bytes as kBytes, read from `file` from its start.
  enum class Kind { kNone = 0, kJson, kBytes, kError, kJsonText, kFile };
  Kind kind = Kind::kNone;
  Json json;
  Bytes bytes;
  std::string error;
  std::string json_text;
  std::shared_ptr<FileBody> file;

  static InvokeResponse of_json(Json value);
  static InvokeResponse of_json_text(std::string text);
  static InvokeResponse of_bytes(Bytes value);
  static InvokeResponse of_file(std::shared_ptr<FileBody> file);
  static InvokeResponse of_error(std::string text);
};

// One-shot answer channel of one call. Copyable handle; the first resolve or reject wins and a second
// use is a programming error (logged, ignored). Any thread may use it.
class Responder {
 public:
  using Sink = std::function<void(InvokeResponse)>;
  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(Json value) const;
  void resolve_bytes(Bytes value) const;
  void reject(std::string text) const;
  void respond(InvokeResponse response) const;
  bool used() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using Headers = std::map<std::string, std::string>;  // names in lower case, e.g. "x-file-name"
using Payload = std::variant<Json, Bytes>;

// One call from a page, handed to the invoke handler on the main thread.
struct CommandCall {
  std::string name;
  Payload payload = Json::object();
  Headers headers;
  std::string webview_label;
  std::string window_label;
  Origin origin = Origin::kLocal;
  Responder responder;
  App* app = nullptr;  // the application handle; always set by the shell
};

// The value under `key` of a call's JSON object payload; null when the payload is not an object or has
// no such key.
const Json* payload_value(const CommandCall& call, const char* key);
// The text under `key` of a call's JSON object payload; empty when absent or not a text.
std::string payload_text(const CommandCall& call, const char* key);

// Returns true when the call was handled (the handler then owns its responder).
using InvokeHandler = std::function<bool(CommandCall&&)>;

// ---- Run events, plugins, states --------------------------------------------------------------

enum class RunEventKind { kNone = 0, kReady, kExitRequested, kExit };
struct RunEvent {
  RunEventKind kind = RunEventKind::kNone;
  int exit_code = 0;
};
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// A shell plugin: a named group of commands ("plugin:<name>|<command>") and an optional page script.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once when the shell is built, on the main thread.
  virtual Status initialize(App& app) { return ok_status(); }
  // Page script run in every page of our own before the page's scripts; empty for none.
  virtual std::string page_script() const { return {}; }
  // Handles "plugin:<name>|<command>"; returns false for an unknown command of this plugin.
  virtual bool handle(App& app, const std::string& command, CommandCall& call) { return false; }
};

// Managed states by type, registered once each before the shell is built.
class StateRegistry {
 public:
  // Returns false when a state of this type is already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  // The state, or nullptr when none of this type is registered ("state not managed").
  template <typename T>
  std::shared_ptr<T> get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Per-user and install folders. All absolute.
struct Paths {
  std::string roaming_data;  // $XDG_DATA_HOME/com.lumenark.app
  std::string local_data;    // $XDG_STATE_HOME/com.lumenark.app (the web view's storage)
  std::string log_dir;       // local_data/logs
  std::string resource_dir;  // beside the executable ($LUMENARK_RESOURCE_DIR overrides)
  std::string videos;        // XDG videos folder, empty when unknown
  std::string downloads;     // XDG download folder, empty when unknown
  std::string home;
};

// ---- The application handle -------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  // Windows. build_window may be called from any thread (posted to the main thread and waited for);
  // it answers the shell's error text when the window cannot be made or the label is taken.
  virtual Result<WindowPtr> build_window(const WindowSpec& window_spec) = 0;
  virtual WindowPtr get_window(const std::string& label) = 0;  // nullptr when there is none
  virtual std::vector<WindowPtr> windows() = 0;

  // Displays in a stable order; an error text when the shell cannot list them.
  virtual Result<std::vector<DisplayDescription>> displays() = 0;
  virtual Result<std::optional<DisplayDescription>> primary_display() = 0;

  // Events to pages: to every web view, or to the web views of one window. Events for a page that is
  // slower than their senders wait in their window's general lane (at most 64, the oldest give way).
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void emit_to(const std::string& window_label, const std::string& event, const Json& payload) = 0;
  // The same in a lane of its own, so that a flood of other events never pushes this one out;
  // `handover`, when given, tells the sender what became of the event (and lets it withdraw it).
  // Backends without a waiting queue deliver it as emit_to does, handed over at once.
  virtual void emit_to_lane(const std::string& window_label, const std::string& event, const Json& payload,
                            const EventLane& lane, std::shared_ptr<EventHandover> handover = nullptr) {
    (void)lane;
    if (handover && !handover->take()) return;
    emit_to(window_label, event, payload);
    if (handover) handover->tell(true);
  }

  // Posts work to the main thread; runs it at once when called there. Work that can no longer run
  // (the loop has ended or is ending) is destroyed unrun, on whichever thread finds that out, so a
  // closure that owns a reply channel closes it (call_on_main below relies on this).
  virtual void run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  // Ends the event loop with an exit code (Exit is delivered first); restart starts the program anew.
  virtual void request_exit(int exit_code) = 0;
  virtual void request_restart() = 0;

  virtual Runtime& runtime() = 0;
  virtual const StateRegistry& states() const = 0;
  virtual const Paths& paths() const = 0;
  virtual const config::AppContext& context() const = 0;
};

// What a wait on the main thread answers when its work was dropped unrun: the loop is gone.
inline constexpr const char* kMainLoopGone = "receiving on a closed channel";

// Runs `work` on the main thread and answers its result: at once when called there, otherwise posted
// through `main.run_on_main` and waited for, with no time limit; work dropped unrun answers
// kMainLoopGone. `main` is an App, or a backend's own poster with the same two members
// (on_main_thread, and run_on_main with its drop-unrun promise). Never call it with a lock held that
// main-thread work may take.
template <typename T, typename MainThread>
Result<T> call_on_main(MainThread& main, std::function<Result<T>()> work) {
  if (main.on_main_thread()) return work();
  // The closure holds the only promise: destroying it unrun breaks the promise, which ends the wait.
  auto reply = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> answer = reply->get_future();
  main.run_on_main([reply = std::move(reply), work = std::move(work)] { reply->set_value(work()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(kMainLoopGone);
  }
}

// ---- Building and running ---------------------------------------------------------------------

// What a backend is built from. Call order: make -> manage/plugin/setup/invoke_handler -> build -> run.
struct BuilderState {
  StateRegistry states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::function<Status(App&)> setup;
  InvokeHandler invoke_handler;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Builds the application: opens the configured windows; an error text when that fails.
  virtual Result<std::unique_ptr<App>> build(BuilderState state,
                                             std::shared_ptr<const config::AppContext> context) = 0;
  // Runs the event loop on the calling (main) thread until it ends; delivers Exit once; answers the
  // loop's exit code.
  virtual int run(App& app, RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  explicit Builder(std::unique_ptr<Backend> backend);

  // A second registration of one type is fatal, as the shell's contract says.
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    if (!state_.states.manage<T>(std::move(state))) fatal_duplicate_state(typeid(T).name());
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(std::function<Status(App&)> hook);
  Builder& invoke_handler(InvokeHandler handler);

  Result<std::unique_ptr<App>> build(std::shared_ptr<const config::AppContext> context);
  int run(App& app, RunEventHandler on_run_event);

 private:
  [[noreturn]] static void fatal_duplicate_state(const char* type_name);
  std::unique_ptr<Backend> backend_;
  BuilderState state_;
};

}  // namespace lumenark::shell
