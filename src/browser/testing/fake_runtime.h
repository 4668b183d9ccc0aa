// A web view runtime for tests: no web view, only a record of what the browser asked for, failures a
// test switches on, and hooks to play the page (script answers, handler calls, window events). Used
// on the shell's main thread, as the real one; the test reads it between calls.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/web_view_runtime.h"

namespace lumenark::browser::testing {

struct FakeChildState {
  std::string parent_label;
  ChildWebViewSetup setup;
  std::vector<std::string> loads;  // load_url calls, after the first page
  std::optional<std::string> url;  // what current_url answers; the last loaded page
  LogicalBounds bounds;
  bool visible = true;
  int focus_calls = 0;
  int reloads = 0;
  std::vector<std::string> scripts;
  std::vector<std::function<void(std::string)>> pending_answers;  // callbacks of scripts with one
  bool dropped = false;  // the browser destroyed the child
};

struct FakeFailures {
  std::optional<std::string> create_child;
  std::optional<std::string> load_url;
  std::optional<std::string> show_hide;
  std::optional<std::string> execute_script;
  bool current_url = false;
};

class FakeRuntime : public WebViewRuntime {
 public:
  Result<std::shared_ptr<WebContext>> create_context(const std::optional<std::string>& data_folder) override;
  Result<std::unique_ptr<ChildWebView>> create_child(shell::App& app, const std::string& parent_label,
                                                     WebContext& context, ChildWebViewSetup setup) override;
  Status watch_window(shell::App& app, const std::string& label,
                      std::function<void(WindowEventKind)> handler) override;

  FakeFailures failures;
  // Every context made, with its data folder.
  std::vector<std::optional<std::string>> contexts;
  // Every child made, in order; the last one is the current.
  std::vector<std::shared_ptr<FakeChildState>> children;
  std::shared_ptr<FakeChildState> child() const { return children.empty() ? nullptr : children.back(); }

  // Plays a window event on the watched window (every watcher of `label`).
  void window_event(const std::string& label, WindowEventKind kind);
  std::size_t watchers(const std::string& label) const;

 private:
  std::multimap<std::string, std::function<void(WindowEventKind)>> watchers_;
};

}  // namespace lumenark::browser::testing
