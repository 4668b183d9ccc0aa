// The in-app web browser: the window `browser` (the front end's tool bar at "/?mode=browser") and the
// child web view under its 44-pixel tool bar strip, the main-thread state that holds it, the handlers
// the child calls (a page's script dialogs among them, answered at once), and the run-and-wait
// operations through which commands reach it.
//
// Threads: the child web view, the web context and `embedded_` live on the main thread and are touched
// only by main-thread operations, which never overlap. The run_browser_* operations and
// open_browser_window are called on the runtime's blocking pool (never the main thread, never a task's
// worker): they post the main-thread operation and block until it answers. The download records have
// their own locks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "browser/downloads.h"
#include "browser/web_view_runtime.h"
#include "shell/shell.h"

namespace lumenark::browser {

inline constexpr const char* kBrowserLabel = "browser";
inline constexpr double kToolBarHeight = 44;
inline constexpr std::chrono::seconds kPageAnswerLimit{5};
inline constexpr const char* kClosedChannel = shell::kMainLoopGone;  // the main thread's loop is gone
inline constexpr const char* kWindowClosedError = "The browser window is closed";
inline constexpr const char* kNoPageError = "No web page is open";
inline constexpr const char* kNoAnswerError = "The page didn't answer";

// The tool bar's tooltip texts: checked, then not used.
struct BarLabels {
  std::string back, forward, reload, address, bookmarks, save, saved, open_outside;
  static Result<BarLabels> from_arg(const shell::Json& value);
};

struct BrowserState {
  bool embedded = false;
  std::optional<std::string> url;
  bool showing = false;
  shell::Json to_json() const;
};

struct SelectedWords {
  std::string text, title, url;
  static Result<SelectedWords> from_json(const shell::Json& value);
  shell::Json to_json() const;
};

// A page's questions are never put to the operator: an alert is closed, a confirm and a prompt are
// cancelled (false, null) and leaving the page is allowed, all at once, so a page asking in a loop
// cannot hold the view or its navigation.
ScriptDialogAnswer script_dialog_answer(ScriptDialogKind kind);
const char* script_dialog_name(ScriptDialogKind kind);  // "alert", "confirm", "prompt", "before-unload"

// The event that tells window main a page asked: { url, kind } (kind as script_dialog_name).
inline constexpr const char* kDialogEvent = "browser-dialog";
inline constexpr std::chrono::seconds kDialogNoticeEvery{1};

// Whether a page's question is told now: at most once per kDialogNoticeEvery, so a page asking a
// thousand times a second costs the console one event a second. Main thread.
class DialogNotices {
 public:
  bool due(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_told_;
};

// Opens an address with the system's default handler; answers the opener's error text.
using SystemOpener = std::function<Status(const std::string& url)>;

// The child's bounds by the layout rule: below the tool bar strip, the inner size in logical pixels;
// 1180 x 756 when the inner size is unknown, scale 1 when the scale is unknown.
LogicalBounds browser_layout(std::optional<double> scale_factor, std::optional<shell::PhysicalSize> inner_size);

// The text with white space (in the Unicode sense) removed from both ends.
std::string trim_unicode_space(const std::string& text);

// The script run in the top frame of every outside page: links aimed at another window or frame load
// in place.
const std::string& link_script();
// Evaluated in the page to read its selection, title and address.
inline constexpr const char* kSelectionScript =
    "JSON.stringify({ text: String(window.getSelection ? window.getSelection() : ''), title: document.title, "
    "url: location.href })";

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  Browser(std::shared_ptr<WebViewRuntime> runtime, SystemOpener opener);
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // ---- Commands' work (command tasks) ----
  Status open_browser_window(shell::App& app, const std::optional<std::string>& url);
  Status run_browser_go(shell::App& app, const std::string& url);
  Status run_browser_do(shell::App& app, const std::string& action);
  BrowserState run_browser_state(shell::App& app);
  // The page's answer to the selection script (JSON text), or an error text.
  Result<std::string> run_browser_selection(shell::App& app);
  Status open_in_system_browser(const std::string& url) { return opener_(url); }
  static void focus_console_window(shell::App& app);

  DownloadRecords& downloads() { return downloads_; }

  // ---- Main-thread operations ----
  Status browser_navigate_main(shell::App& app, const std::string& url);
  Status browser_action_main(shell::App& app, const std::string& action);
  BrowserState browser_state_main(shell::App& app);
  Status browser_selection_main(shell::App& app, std::function<void(std::string)> page_answer);
  void layout_browser_webview(shell::App& app);
  void browser_window_event(shell::App& app, WindowEventKind kind);
  void browser_window_destroyed();

 private:
  // The page view while its window is open. The window's end reaches browser_window_destroyed()
  // later than the window leaves the app; a view found without its window is dropped then.
  ChildWebView* live_child(shell::App& app);
  Result<std::unique_ptr<ChildWebView>> build_browser_webview(shell::App& app, shell::Window& window,
                                                              const std::string& url);
  ChildWebViewHandlers handlers(shell::App& app);

  std::shared_ptr<WebViewRuntime> runtime_;
  SystemOpener opener_;
  DownloadRecords downloads_;
  std::mutex window_lock_;  // BrowserWindowLock: one open_browser_window at a time

  // Main thread only.
  struct EmbeddedBrowser {
    std::unique_ptr<ChildWebView> child;
    bool showing = false;
  } embedded_;
  std::shared_ptr<WebContext> context_;  // BrowserWebContext, made with the first child
  DialogNotices dialog_notices_;
};

}  // namespace lumenark::browser
