// The web view runtime that the in-app browser's child web view is made and driven with: a context
// (profile) with its own data folder, child web views inside a shell window, and the parent window's
// resize, scale and destroy notifications. Two implementations: WebKitGTK (browser/gtk) and the fake of
// browser/testing. Every operation here is called on the main thread, and every handler is called there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::browser {

// Position and size in logical pixels, relative to the parent window's client area.
struct LogicalBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalBounds&) const = default;
};

enum class LoadPhase { kNone = 0, kStarted, kFinished };

struct DownloadDecision {
  bool allow = false;
  std::string destination;  // the replacement path when allowed
};

// Tells the runtime where a download goes, or that it is refused. Called once, on the main thread,
// at once or later: the download waits until then.
using DecideDownload = std::function<void(DownloadDecision)>;

enum class ScriptDialogKind { kNone = 0, kAlert, kConfirm, kPrompt, kBeforeUnload };

// What a page's alert, confirm, prompt or before-unload question is answered.
struct ScriptDialogAnswer {
  bool confirmed = false;           // confirm: OK; before-unload: leave the page
  std::optional<std::string> text;  // prompt: the text entered; none as if cancelled
};

// What the child web view calls while the operator browses; all on the main thread.
struct ChildWebViewHandlers {
  std::function<bool(const std::string& address)> navigation_starting;  // answers allow
  // The new window is always denied by the runtime; the handler only learns of the request.
  std::function<void(const std::string& address, const std::string& features)> new_window_requested;
  std::function<void(LoadPhase phase, const std::string& address)> page_load;
  std::function<void(const std::string& title)> title_changed;
  // Answers the download's id for download_completed; the download proceeds once `decide` is called.
  std::function<std::uint64_t(const std::string& address, const std::string& proposed_path, DecideDownload decide)>
      download_starting;
  // `path` is empty when the runtime does not know where the file went. Also called for a download
  // that ends before it was decided (with ok false).
  std::function<void(std::uint64_t id, const std::string& address, const std::string& path, bool ok)>
      download_completed;
  // Answered at once: no dialog is ever shown, so a page cannot hold the view (or the operator).
  std::function<ScriptDialogAnswer(ScriptDialogKind kind, const std::string& address)> script_dialog;
};

// One child web view. Owned by its creator; destroying the handle removes the view.
class ChildWebView {
 public:
  virtual ~ChildWebView() = default;
  virtual Status load_url(const std::string& url) = 0;
  virtual Status reload() = 0;
  // `done`, when given, gets the script's result as JSON text.
  virtual Status execute_script(const std::string& script, std::function<void(std::string result_json)> done) = 0;
  virtual Status set_bounds(const LogicalBounds& bounds) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Result<std::string> current_url() = 0;
};

// A web-view context; kept for the life of the process once made.
class WebContext {
 public:
  virtual ~WebContext() = default;
};

struct ChildWebViewSetup {
  std::string first_url;
  LogicalBounds bounds;
  std::string main_frame_script;  // run in the top frame of every page before its own scripts
  bool swipe_navigation = true;
  bool devtools = false;
  ChildWebViewHandlers handlers;
};

enum class WindowEventKind { kNone = 0, kResized, kScaleFactorChanged, kDestroyed };

class WebViewRuntime {
 public:
  virtual ~WebViewRuntime() = default;
  // A context whose cookies, cache and site storage live in `data_folder` (none: the runtime's default).
  virtual Result<std::shared_ptr<WebContext>> create_context(const std::optional<std::string>& data_folder) = 0;
  // A child web view inside the shell window `parent_label`; the error text when it cannot be made.
  virtual Result<std::unique_ptr<ChildWebView>> create_child(shell::App& app, const std::string& parent_label,
                                                             WebContext& context, ChildWebViewSetup setup) = 0;
  // Calls `handler` on the window's resize, scale-factor change and destruction, until it is destroyed.
  virtual Status watch_window(shell::App& app, const std::string& label,
                              std::function<void(WindowEventKind)> handler) = 0;
};

}  // namespace lumenark::browser
