/*
 * Shows web pages in a child view inside the browser window and keeps the state of that view.
 * Callers on blocking-pool threads enter through the run_browser_* methods, which post a *_main
 * method to the main thread and wait for its answer. The *_main methods work on `embedded_`, the
 * one child and its `showing` flag. A child is made by the first navigation, not by opening the
 * window, and is dropped once the window is gone, while the web context stays for the next one.
 * The view calls back through handlers that hold the Browser weakly.
 */
#include "browser/browser.h"

#include <algorithm>
#include <future>
#include <utility>

#include "app/dispatch_args.h"
#include "base/utf8.h"
#include "browser/web_address.h"
#include "config/app_config.h"
#include "shell/runtime.h"

namespace lumenark::browser {
namespace {

using shell::Json;

// The two failures read differently: an absent `url` gives "missing field `url`", while a key that
// holds 1 or null gives the mismatch text, because a null value is still found.
Result<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail(app::describe_mismatch(false, *it, "a string"));
  return it->get<std::string>();
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

Result<BarLabels> BarLabels::from_arg(const Json& value) {
  if (!value.is_object()) return fail(app::describe_mismatch(false, value, "struct BarLabels"));
  BarLabels labels;
  // Each line returns at the first failure, so an object lacking several labels is reported by the
  // first one missing in this order. Extra keys are ignored.
  LUMENARK_ASSIGN_OR_RETURN(labels.back, text_member(value, "back"));
  LUMENARK_ASSIGN_OR_RETURN(labels.forward, text_member(value, "forward"));
  LUMENARK_ASSIGN_OR_RETURN(labels.reload, text_member(value, "reload"));
  LUMENARK_ASSIGN_OR_RETURN(labels.address, text_member(value, "address"));
  LUMENARK_ASSIGN_OR_RETURN(labels.bookmarks, text_member(value, "bookmarks"));
  LUMENARK_ASSIGN_OR_RETURN(labels.save, text_member(value, "save"));
  LUMENARK_ASSIGN_OR_RETURN(labels.saved, text_member(value, "saved"));
  LUMENARK_ASSIGN_OR_RETURN(labels.open_outside, text_member(value, "openOutside"));
  return labels;
}

Json BrowserState::to_json() const {
  Json json = Json::object();
  json["embedded"] = embedded;
  // An unknown address is written as null and not left out, so the object has the same three keys
  // in each answer.
  json["url"] = optional_text(url);
  json["showing"] = showing;
  return json;
}

// Keys beyond these three are ignored, and to_json() doesn't write them back.
Result<SelectedWords> SelectedWords::from_json(const Json& value) {
  if (!value.is_object()) return fail(app::describe_mismatch(false, value, "struct SelectedWords"));
  SelectedWords words;
  LUMENARK_ASSIGN_OR_RETURN(words.text, text_member(value, "text"));
  LUMENARK_ASSIGN_OR_RETURN(words.title, text_member(value, "title"));
  LUMENARK_ASSIGN_OR_RETURN(words.url, text_member(value, "url"));
  return words;
}

Json SelectedWords::to_json() const {
  Json json = Json::object();
  json["text"] = text;
  json["title"] = title;
  json["url"] = url;
  return json;
}

// Physical pixels are divided by the scale before the strip is taken off, since kToolBarHeight is
// already logical: 1500 x 1200 at scale 1.5 is 1000 x 800, which leaves 1000 x 756.
LogicalBounds browser_layout(std::optional<double> scale_factor, std::optional<shell::PhysicalSize> inner_size) {
  // The default is what open_browser_window's 1180 x 800 window leaves below the strip (800 - 44 =
  // 756). It is in logical pixels already, so a known scale isn't applied to it.
  if (!inner_size) return LogicalBounds{0, kToolBarHeight, 1180, 756};
  double scale = scale_factor.value_or(1.0);
  double width = inner_size->width / scale;
  // A window lower than the strip would give a negative height: 80 pixels at scale 2 are 40
  // logical ones, and 40 - 44 = -4 becomes 0.
  double height = std::max(0.0, inner_size->height / scale - kToolBarHeight);
  return LogicalBounds{0, kToolBarHeight, width, height};
}

std::string trim_unicode_space(const std::string& text) { return utf8::trim_white_space(text); }

// The listener runs in the capture phase, ahead of handlers on the link itself, and climbs from
// the clicked element to its link, so a click on an image inside a link counts. Only
// primary-button clicks on http and https links are taken over. Targets that name the current
// frame, its parent or the top are left to the page; others, such as `_blank`, load here. The
// string is built once, on the first call.
const std::string& link_script() {
  static const std::string script = R"JS((function () {
  if (window.top !== window) return;
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var link = event.target && event.target.closest ? event.target.closest('a[target]') : null;
    if (!link || !/^https?:/i.test(link.href)) return;
    var target = (link.getAttribute('target') || '').toLowerCase();
    if (target === '' || target === '_self' || target === '_top' || target === '_parent') return;
    event.preventDefault();
    window.location.href = link.href;
  }, true);
})();)JS";
  return script;
}

ScriptDialogAnswer script_dialog_answer(ScriptDialogKind kind) {
  ScriptDialogAnswer answer;
  // Only leaving a page is confirmed. The answer's text stays as constructed, which is how a
  // prompt ends without one.
  answer.confirmed = kind == ScriptDialogKind::kBeforeUnload;
  return answer;
}

// These names go out as `kind` in the kDialogEvent payload, so changing one changes what the
// receiver sees. kNone falls out of the switch to the empty name.
const char* script_dialog_name(ScriptDialogKind kind) {
  switch (kind) {
    case ScriptDialogKind::kAlert:
      return "alert";
    case ScriptDialogKind::kConfirm:
      return "confirm";
    case ScriptDialogKind::kPrompt:
      return "prompt";
    case ScriptDialogKind::kBeforeUnload:
      return "before-unload";
    case ScriptDialogKind::kNone:
      break;
  }
  return "";
}

// Asking also records: a true answer starts the next interval, while a false one leaves
// `last_told_` alone, so a steady stream still gets through once per interval. Calls at 0, 999 and
// 1000 ms answer true, false, true, because a full second is no longer less than the interval.
bool DialogNotices::due(std::chrono::steady_clock::time_point now) {
  if (last_told_ && now - *last_told_ < kDialogNoticeEvery) return false;
  last_told_ = now;
  return true;
}

// ---- The browser --------------------------------------------------------------------------------

Browser::Browser(std::shared_ptr<WebViewRuntime> runtime, SystemOpener opener)
    : runtime_(std::move(runtime)), opener_(std::move(opener)) {}

Status Browser::open_browser_window(shell::App& app, const std::optional<std::string>& url) {
  std::optional<std::string> address;
  if (url) {
    // Checked before the window is looked up, so a refused address neither builds nor raises a
    // window.
    address = parse_web_address(*url);
    if (!address) return fail("Not a web address: " + *url);
  }
  // Held from the lookup to the end of the navigation: a second caller waits and then finds the
  // window instead of building another under the same label. The main-thread operations awaited
  // below don't take this lock, so waiting for them while holding it can't deadlock.
  std::lock_guard<std::mutex> lock(window_lock_);
  if (shell::WindowPtr window = app.get_window(kBrowserLabel)) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  } else {
    shell::WindowSpec window_settings;
    window_settings.label = kBrowserLabel;
    window_settings.url = "/?mode=browser";
    window_settings.title = "Lumenark - Web";
    window_settings.width = 1180;
    window_settings.height = 800;
    window_settings.min_width = 640;
    window_settings.min_height = 420;
    auto built = app.build_window(window_settings);
    if (!built.ok()) return fail("Failed to create the browser window: " + built.message());
    // The Browser owns the runtime, so a strong reference in a callback kept there would form a
    // cycle. The app is held as a plain pointer and has to outlive the callback.
    std::weak_ptr<Browser> weak = weak_from_this();
    shell::App* handle = &app;
    (void)shell::call_on_main<void>(app, [this, handle, weak] {
      return runtime_->watch_window(*handle, kBrowserLabel, [handle, weak](WindowEventKind kind) {
        if (auto self = weak.lock()) self->browser_window_event(*handle, kind);
      });
    });
  }
  // Without an address the window stays as it is and no child is made. If the navigation fails,
  // its error is returned but the window remains open.
  if (address) LUMENARK_RETURN_IF_ERROR(run_browser_go(app, *address));
  return ok_status();
}

Status Browser::run_browser_go(shell::App& app, const std::string& url) {
  // Keeps the Browser alive until the posted work is done or dropped. shared_from_this() requires
  // that the Browser is owned by a shared_ptr.
  auto self = shared_from_this();
  return shell::call_on_main<void>(app, [self, &app, url] { return self->browser_navigate_main(app, url); });
}

Status Browser::run_browser_do(shell::App& app, const std::string& action) {
  auto self = shared_from_this();
  return shell::call_on_main<void>(app, [self, &app, action] { return self->browser_action_main(app, action); });
}

BrowserState Browser::run_browser_state(shell::App& app) {
  auto self = shared_from_this();
  auto state = shell::call_on_main<BrowserState>(app, [self, &app] { return Result<BrowserState>(self->browser_state_main(app)); });
  // There is no error to return here, so an unreachable main thread gives the default state, whose
  // `embedded` is false. browser_state_main() sets it to true, which lets the caller tell the two
  // apart.
  return state.ok() ? state.value() : BrowserState{};
}

// Waits twice: first for the main thread to start the script, then for the page's reply. The
// second wait must stay off the main thread, which has to keep running meanwhile. An error in
// starting the script returns before the second wait.
Result<std::string> Browser::run_browser_selection(shell::App& app) {
  auto page = std::make_shared<std::promise<std::string>>();
  auto page_answer = page->get_future();
  auto self = shared_from_this();
  // The callback owns the only promise: when the page's evaluation is dropped unanswered, the channel
  // closes at once instead of running into the limit.
  std::function<void(std::string)> reply = [page](std::string result) { page->set_value(std::move(result)); };
  // This local reference has to go as well, or the promise would outlive a dropped callback.
  page.reset();
  LUMENARK_RETURN_IF_ERROR(shell::call_on_main<void>(app, [self, &app, reply = std::move(reply)]() mutable {
    return self->browser_selection_main(app, std::move(reply));
  }));
  if (page_answer.wait_for(kPageAnswerLimit) != std::future_status::ready) return fail(kNoAnswerError);
  // A promise destroyed without a value also makes the future ready, and get() then throws. A
  // dropped script and a timeout so end in the same error text.
  try {
    return page_answer.get();
  } catch (const std::future_error&) {
    return fail(kNoAnswerError);
  }
}

void Browser::focus_console_window(shell::App& app) {
  if (shell::WindowPtr main = app.get_window(std::string(config::kMainWindowLabel))) {
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

Status Browser::browser_navigate_main(shell::App& app, const std::string& url) {
  shell::WindowPtr window = app.get_window(kBrowserLabel);
  if (!window) return fail(kWindowClosedError);
  // The first address goes in with the new child, so no load_url() follows. `embedded_` is written
  // only after the build succeeded; after a failure there is still no child, and the next
  // navigation tries to build again.
  if (!embedded_.child) {
    LUMENARK_ASSIGN_OR_RETURN(auto child, build_browser_webview(app, *window, url));
    embedded_.child = std::move(child);
    embedded_.showing = true;
    return ok_status();
  }
  // Loading comes first: when it is refused, a hidden view stays hidden and `showing` keeps its
  // value.
  LUMENARK_RETURN_IF_ERROR(embedded_.child->load_url(url));
  layout_browser_webview(app);
  (void)embedded_.child->show();
  (void)embedded_.child->focus();
  embedded_.showing = true;
  return ok_status();
}

// The pointer is borrowed from `embedded_` and holds only for the current main-thread operation,
// since the window's end deletes the child.
ChildWebView* Browser::live_child(shell::App& app) {
  if (embedded_.child && !app.get_window(kBrowserLabel)) browser_window_destroyed();
  return embedded_.child.get();
}

Status Browser::browser_action_main(shell::App& app, const std::string& action) {
  ChildWebView* live = live_child(app);
  // Having no page is not an error for an action; there is just nothing to act on.
  if (live == nullptr) return ok_status();
  ChildWebView& child = *live;
  if (action == "back") return child.execute_script("history.back()", nullptr);
  if (action == "forward") return child.execute_script("history.forward()", nullptr);
  if (action == "reload") return child.reload();
  if (action == "show") {
    // `showing` records what was asked, ahead of the call, so it changes even when the view
    // reports a failure. Hiding works the same way.
    embedded_.showing = true;
    return child.show();
  }
  if (action == "hide") {
    embedded_.showing = false;
    return child.hide();
  }
  // Words are compared exactly, so an unknown one, or "HIDE" in capitals, succeeds without doing
  // anything.
  return ok_status();
}

BrowserState Browser::browser_state_main(shell::App& app) {
  BrowserState state;
  // True says that the main thread answered, not that a page is open.
  state.embedded = true;
  ChildWebView* child = live_child(app);
  if (child == nullptr) return state;
  auto url = child->current_url();
  // An address that can't be read stays null, and `showing` is still reported.
  if (url.ok()) state.url = url.value();
  state.showing = embedded_.showing;
  return state;
}

Status Browser::browser_selection_main(shell::App& app, std::function<void(std::string)> page_answer) {
  ChildWebView* child = live_child(app);
  if (child == nullptr) return fail(kNoPageError);
  // The returned status covers only the start of the script; its result arrives later through
  // `page_answer`.
  return child->execute_script(kSelectionScript, std::move(page_answer));
}

void Browser::layout_browser_webview(shell::App& app) {
  shell::WindowPtr window = app.get_window(kBrowserLabel);
  // Both are ordinary cases: a window may be resized before its first page has made a child.
  if (!window || !embedded_.child) return;
  auto scale = window->scale_factor();
  auto inner = window->inner_rect();
  LogicalBounds bounds = browser_layout(scale.ok() ? std::optional<double>(scale.value()) : std::nullopt,
                                        inner.ok() ? std::optional<shell::PhysicalSize>(inner->size) : std::nullopt);
  (void)embedded_.child->set_bounds(bounds);
}

void Browser::browser_window_event(shell::App& app, WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::kResized:
    // A scale change matters even at an unchanged pixel size: 1500 pixels are 1500 logical ones at
    // scale 1 but 1000 at 1.5.
    case WindowEventKind::kScaleFactorChanged:
      layout_browser_webview(app);
      break;
    case WindowEventKind::kDestroyed:
      browser_window_destroyed();
      break;
    case WindowEventKind::kNone:
      break;
  }
}

// `context_` is left in place, so a child made for a later window uses the same profile. With no
// child held, calling this again changes nothing.
void Browser::browser_window_destroyed() {
  embedded_.child.reset();
  embedded_.showing = false;
}

Result<std::unique_ptr<ChildWebView>> Browser::build_browser_webview(shell::App& app, shell::Window& window,
                                                                     const std::string& url) {
  // The context is stored only when it was made, so a failure is tried again at the next
  // navigation.
  if (!context_) {
    std::optional<std::string> folder;
    if (!app.paths().local_data.empty()) folder = app.paths().local_data + "/browser";
    auto context = runtime_->create_context(folder);
    if (!context.ok()) return fail("Failed to open the web page: " + context.message());
    context_ = context.value();
  }
  ChildWebViewSetup child_view;
  child_view.first_url = url;
  auto scale = window.scale_factor();
  auto inner = window.inner_rect();
  child_view.bounds = browser_layout(scale.ok() ? std::optional<double>(scale.value()) : std::nullopt,
                               inner.ok() ? std::optional<shell::PhysicalSize>(inner->size) : std::nullopt);
  child_view.main_frame_script = link_script();
  child_view.swipe_navigation = true;
  child_view.devtools = false;
  child_view.handlers = handlers(app);
  auto child = runtime_->create_child(app, window.label(), *context_, std::move(child_view));
  if (!child.ok()) return fail("Failed to open the web page: " + child.message());
  return std::move(child).value();
}

ChildWebViewHandlers Browser::handlers(shell::App& app) {
  ChildWebViewHandlers handlers;
  // The child that holds these handlers is owned by the Browser, so they take it weakly to avoid a
  // cycle.
  std::weak_ptr<Browser> weak = weak_from_this();
  shell::App* handle = &app;
  handlers.navigation_starting = [](const std::string& address) {
    return !(address.size() >= 5 && address.compare(0, 5, "file:") == 0);
  };
  handlers.new_window_requested = [handle, weak](const std::string& address, const std::string&) {
    auto url = parse_web_address(address);
    auto self = weak.lock();
    // Addresses that are no web address, such as about:blank, are dropped. The others replace the
    // page in the existing view.
    if (!url || !self) return;
    // The navigation is posted back to this (main) thread, so it must be waited for elsewhere.
    handle->runtime().spawn_blocking([handle, self, url = *url] { (void)self->run_browser_go(*handle, url); },
                                     [](Status) {});
  };
  // Shares its event with title_changed. Null marks what a notice says nothing about: here the
  // title, there the address and the loading flag.
  handlers.page_load = [handle](LoadPhase phase, const std::string& address) {
    Json page = Json::object();
    page["url"] = address;
    page["title"] = nullptr;
    page["loading"] = phase == LoadPhase::kStarted;
    handle->emit_to(kBrowserLabel, "browser-page", page);
  };
  handlers.title_changed = [handle](const std::string& title) {
    Json page = Json::object();
    page["url"] = nullptr;
    page["title"] = title;
    page["loading"] = nullptr;
    handle->emit_to(kBrowserLabel, "browser-page", page);
  };
  handlers.download_starting = [handle, weak](const std::string& address, const std::string& proposed,
                                              DecideDownload decide) -> std::uint64_t {
    auto self = weak.lock();
    if (!self) {
      // The decision is given even when the Browser is gone, so the download isn't left waiting
      // for one.
      decide(DownloadDecision{});
      return 0;
    }
    // The id returned here comes back in download_completed and links the end of a download to its
    // record.
    return self->downloads_.started(*handle, handle->paths().downloads, address, proposed, std::move(decide));
  };
  handlers.download_completed = [handle, weak](std::uint64_t id, const std::string& address, const std::string& path,
                                               bool ok) {
    if (auto self = weak.lock()) self->downloads_.finished(*handle, id, address, path, ok);
  };
  handlers.script_dialog = [handle, weak](ScriptDialogKind kind, const std::string& address) {
    auto self = weak.lock();
    if (self && self->dialog_notices_.due(std::chrono::steady_clock::now())) {
      Json notice = Json::object();
      notice["url"] = address;
      notice["kind"] = script_dialog_name(kind);
      handle->emit_to(std::string(config::kMainWindowLabel), kDialogEvent, notice);
    }
    // The answer doesn't depend on whether a notice was due or the Browser still exists.
    return script_dialog_answer(kind);
  };
  return handlers;
}

}  // namespace lumenark::browser
