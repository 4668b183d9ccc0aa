/*
 * Runs the browser's web views on WebKitGTK: it makes contexts with a data folder or WebKit's
 * defaults, puts child views on a window's overlay, and reports changes of the window. The
 * handlers of a view are attached to its GObject, where the signal callbacks look them up to pass
 * on navigations, page loads, titles and script dialogs. Downloads are announced by the context
 * instead, so each one is traced back to its view and given a state of its own, which its later
 * signals share. GTK may destroy a view together with its window while the browser still holds the
 * child object; its operations then fail with an error instead of touching the widget.
 */
#include "browser/gtk/webkit_runtime_linux.h"

#include <filesystem>
#include <optional>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/child_views_linux.h"

namespace lumenark::browser {
namespace {

using Handlers = std::shared_ptr<ChildWebViewHandlers>;

// Keys for data attached to GObjects. The first holds a pointer to a Handlers shared pointer, the
// second a DownloadState; the readers cast from an untyped pointer, so what is stored under a key
// must keep its type.
constexpr const char* kHandlersKey = "lumenark-browser-handlers";
constexpr const char* kDownloadKey = "lumenark-browser-download";
constexpr const char* kViewClosed = "the web view is closed";

// The WebKit API of this version takes and gives plain paths; older ones spoke file URIs.
std::string as_path(const char* destination) {
  // A download that ends before it was given a destination has none, and is reported with an empty
  // path.
  if (destination == nullptr) return {};
  if (g_str_has_prefix(destination, "file:")) {
    // A URI that cannot be turned into a local path gives an empty string, never the URI itself.
    gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
    std::string out = path ? path : "";
    g_free(path);
    return out;
  }
  return destination;
}

// Takes over the caller's reference to the context and releases it at the end. Copying is ruled
// out because two owners would release the same reference twice.
class WebKitContext : public WebContext {
 public:
  explicit WebKitContext(WebKitWebContext* context) : context_(context) {}
  ~WebKitContext() override { g_object_unref(context_); }
  WebKitContext(const WebKitContext&) = delete;
  WebKitContext& operator=(const WebKitContext&) = delete;
  WebKitWebContext* get() const { return context_; }

 private:
  WebKitWebContext* context_;
};

// One download's end is reported once: WebKit sends "failed" and then "finished". A download waits,
// held by its decision, until the browser gives it a destination.
struct DownloadState {
  // A share of the view's handlers, so a download can still report its end after the view is gone.
  Handlers handlers;
  std::string address;
  std::uint64_t id = 0;
  // Set before the download is cancelled, so that the signals the cancelling causes are not
  // reported as an end.
  bool refused = false;
  bool ended = false;
  bool asking = false;                // the browser has not answered the download's id yet
  std::optional<bool> ended_while_asking;
  void end(WebKitDownload* download, bool ok) {
    if (refused || ended) return;
    if (asking) {
      ended_while_asking = ok;  // told once the id is known
      return;
    }
    // Set before the handler runs, so a further end signal arriving during the call is ignored.
    ended = true;
    if (handlers->download_completed) {
      handlers->download_completed(id, address, as_path(webkit_download_get_destination(download)), ok);
    }
  }
};

// The state belongs to the download object and is freed with it, so the pointer must not be kept
// beyond the download's life. It is null when none was attached.
DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
}

// Carries out the browser's answer, either within the "decide-destination" signal or much later,
// once a waiting download gets its turn.
void decide(WebKitDownload* download, const DownloadDecision& decision) {
  DownloadState* state = state_of(download);
  // A download that ended while it waited has nothing left to decide.
  if (state == nullptr || state->ended) return;
  if (!decision.allow) {
    state->refused = true;
    webkit_download_cancel(download);
    return;
  }
  // The browser made the file to reserve its name; the download replaces that empty file.
  webkit_download_set_allow_overwrite(download, TRUE);
  // Setting the destination is what lets a waiting download go on, so the permission to overwrite
  // has to be given before it.
  webkit_download_set_destination(download, decision.destination.c_str());
}

// Proposes a path and asks the browser for a decision. Returning TRUE tells WebKit that the
// destination is being handled, even if it is set only later.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  DownloadState* state = state_of(download);
  if (state == nullptr) return FALSE;
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Without a downloads folder the home folder is used. For example "/home/u/Downloads" and
  // "a.pdf" give "/home/u/Downloads/a.pdf"; without a suggested name the path ends in a slash,
  // which leaves the naming to the browser.
  std::string proposed = std::string(folder ? folder : g_get_home_dir()) + "/" + (suggested ? suggested : "");
  if (!state->handlers->download_starting) {
    decide(download, DownloadDecision{});
    return TRUE;
  }
  // The decision may come later, when a running download ends; until then the download is ours. A
  // decision dropped unmade (the download ended while it waited) lets it go.
  struct Held {
    WebKitDownload* download;
    bool decided = false;
    ~Held() { g_object_unref(download); }
  };
  // Copies of the callback share this one object, so the download's reference is released exactly
  // once, when the last copy goes.
  std::shared_ptr<Held> held(new Held{WEBKIT_DOWNLOAD(g_object_ref(download))});
  DecideDownload decide_once = [held](DownloadDecision decision) {
    // Only the first answer counts; a repeated call must not set a second destination or cancel a
    // running download.
    if (held->decided) return;
    held->decided = true;
    decide(held->download, decision);
  };
  // The id is known only when download_starting returns, yet the callback may be called inside it.
  // An end reported in that time would carry the id 0.
  state->asking = true;
  state->id = state->handlers->download_starting(state->address, proposed, decide_once);
  state->asking = false;
  if (state->ended_while_asking) state->end(download, *state->ended_while_asking);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) {
  if (DownloadState* state = state_of(download)) state->end(download, false);
}

void on_download_finished(WebKitDownload* download, gpointer) {
  // Also reached after a failure, where the state has already noted the end and drops this one.
  if (DownloadState* state = state_of(download)) state->end(download, true);
}

// Links a new download to the handlers of the view it came from. The signal belongs to the
// context, so downloads of different views all arrive here.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* handlers = view ? static_cast<Handlers*>(g_object_get_data(G_OBJECT(view), kHandlersKey)) : nullptr;
  // Without a view, or with a view that has no handlers, there is nobody to ask for a destination.
  if (handlers == nullptr) {
    webkit_download_cancel(download);
    return;
  }
  // Copies the shared pointer and the request's address; the same address is later used for both
  // the start and the end.
  auto* state = new DownloadState{*handlers, webkit_uri_request_get_uri(webkit_download_get_request(download))};
  // Attached before the signals are connected, because their callbacks find the state through the
  // download. WebKit's object then owns it and deletes it when it is finalized.
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// Returns a copy of the shared pointer, which keeps the handlers alive during a call even if that
// call closes the view.
Handlers handlers_of(WebKitWebView* view) {
  auto* handlers = static_cast<Handlers*>(g_object_get_data(G_OBJECT(view), kHandlersKey));
  return handlers ? *handlers : nullptr;
}

// Compares only the first ten letters, ignoring case, so "Attachment; filename=a.pdf" counts as
// well. A response without HTTP headers is no attachment.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// Decides on new windows, navigations and responses. TRUE means that the decision was made here;
// FALSE leaves it to WebKit's default.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  Handlers handlers = handlers_of(view);
  if (!handlers) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The address is handed to the browser before the decision is ignored; ignoring it keeps
    // WebKit from opening a window.
    if (handlers->new_window_requested) handlers->new_window_requested(uri ? uri : "", "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A handler that returns false stops the navigation. Without a handler every navigation goes
    // ahead.
    if (handlers->navigation_starting && !handlers->navigation_starting(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    // What the server marks as an attachment and what WebKit cannot display both become downloads,
    // which then appear in on_download_started.
    if (is_attachment(response) || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Passes on only the start and the end of a load; redirects and commits in between are dropped.
// The address is read anew for each event, so after a redirect the two may differ.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  Handlers handlers = handlers_of(view);
  if (!handlers || !handlers->page_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) handlers->page_load(LoadPhase::kStarted, uri ? uri : "");
  if (event == WEBKIT_LOAD_FINISHED) handlers->page_load(LoadPhase::kFinished, uri ? uri : "");
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  Handlers handlers = handlers_of(view);
  if (!handlers || !handlers->title_changed) return;
  const char* title = webkit_web_view_get_title(view);
  // A page without a title is reported with an empty string.
  handlers->title_changed(title ? title : "");
}

// A script's window.open comes here without a policy decision first; no window is ever made.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  Handlers handlers = handlers_of(view);
  if (handlers && handlers->new_window_requested) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    handlers->new_window_requested(uri ? uri : "", "");
  }
  // Null tells WebKit that no view was made for the request.
  return nullptr;
}

ScriptDialogKind kind_of(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return ScriptDialogKind::kAlert;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return ScriptDialogKind::kConfirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return ScriptDialogKind::kPrompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return ScriptDialogKind::kBeforeUnload;
  }
  // Reached by a dialog type outside the four above; such a dialog then gets no answer set, but is
  // still kept from showing.
  return ScriptDialogKind::kNone;
}

// WebKit's own handler runs a modal box, and the page's process waits for it: the view stops loading
// anything until the operator answers. Ours answers before returning, and nothing is shown.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  Handlers handlers = handlers_of(view);
  ScriptDialogKind kind = kind_of(dialog);
  ScriptDialogAnswer answer;
  // The answer when there is no handler: leaving the page is allowed, while a confirm box is
  // answered with no. A handler's answer replaces it entirely.
  answer.confirmed = kind == ScriptDialogKind::kBeforeUnload;
  if (handlers && handlers->script_dialog) {
    const char* uri = webkit_web_view_get_uri(view);
    answer = handlers->script_dialog(kind, uri ? uri : "");
  }
  // Each setter is valid only for its own kinds of dialog, and an alert needs no answer. A null
  // text is what a cancelled prompt gives the page.
  if (kind == ScriptDialogKind::kConfirm || kind == ScriptDialogKind::kBeforeUnload) {
    webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
  } else if (kind == ScriptDialogKind::kPrompt) {
    webkit_script_dialog_prompt_set_text(dialog, answer.text ? answer.text->c_str() : nullptr);
  }
  return TRUE;
}

// Carries the C++ callback through WebKit's untyped user data. It is made in execute_script and
// freed in on_script_done.
struct ScriptDone {
  std::function<void(std::string)> done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership first, so the callback is released on the error path too.
  std::unique_ptr<ScriptDone> script(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    // No answer: dropping the callback tells the waiter so.
    g_error_free(error);
    return;
  }
  char* json = value ? jsc_value_to_json(value, 0) : nullptr;
  // The result is handed over as JSON text: 1 + 1 arrives as 2, and a string arrives with its
  // quotes. A value with no JSON form, such as undefined, becomes null.
  std::string text = json ? json : "null";
  g_free(json);
  if (value) g_object_unref(value);
  if (script->done) script->done(std::move(text));
}

// One web view on a window's overlay. It holds a reference of its own, so view_ stays a valid
// object even after GTK has destroyed the widget with its window; alive_ tells whether it can
// still be used.
class WebKitChild : public ChildWebView {
 public:
  explicit WebKitChild(WebKitWebView* view) : view_(view) {
    // A new widget starts with a floating reference; sinking it here makes it this object's own,
    // apart from the one the overlay takes later.
    g_object_ref_sink(view_);
    // The handler gets a bare pointer to this object, so it must be disconnected before the object
    // goes away.
    destroy_handler_ = g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                          static_cast<WebKitChild*>(self)->alive_ = false;
                                        }),
                                        this);
  }
  ~WebKitChild() override {
    // A view destroyed with its window has lost its handlers already.
    if (alive_) {
      // Disconnected first, so that the destroy signal caused by the next call does not reach an
      // object that is being torn down.
      g_signal_handler_disconnect(view_, destroy_handler_);
      gtk_widget_destroy(GTK_WIDGET(view_));
    }
    g_object_unref(view_);
  }
  WebKitChild(const WebKitChild&) = delete;
  WebKitChild& operator=(const WebKitChild&) = delete;

  Status load_url(const std::string& url) override {
    if (!alive_) return fail(kViewClosed);
    // Only starts the load; success here says nothing about whether the page arrives.
    webkit_web_view_load_uri(view_, url.c_str());
    return ok_status();
  }
  Status reload() override {
    if (!alive_) return fail(kViewClosed);
    webkit_web_view_reload(view_);
    return ok_status();
  }
  // Returns once the script has been handed to WebKit; the result comes later, on the main loop.
  // On a closed view the callback is dropped uncalled and the returned status carries the error.
  Status execute_script(const std::string& script, std::function<void(std::string)> done) override {
    if (!alive_) return fail(kViewClosed);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_script_done, new ScriptDone{std::move(done)});
    return ok_status();
  }
  Status set_bounds(const LogicalBounds& bounds) override {
    if (!alive_) return fail(kViewClosed);
    place(GTK_WIDGET(view_), bounds);
    return ok_status();
  }
  Status show() override {
    if (!alive_) return fail(kViewClosed);
    gtk_widget_show(GTK_WIDGET(view_));
    return ok_status();
  }
  Status hide() override {
    if (!alive_) return fail(kViewClosed);
    gtk_widget_hide(GTK_WIDGET(view_));
    return ok_status();
  }
  Status focus() override {
    if (!alive_) return fail(kViewClosed);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return ok_status();
  }
  Result<std::string> current_url() override {
    if (!alive_) return fail(kViewClosed);
    const char* uri = webkit_web_view_get_uri(view_);
    // A view that has not begun to load anything has no address yet, which is an error here and
    // not an empty string.
    if (uri == nullptr) return fail("the page has no address");
    return std::string(uri);
  }

  // Aligns the widget to the top left corner and uses the margins as its position, because an
  // overlay would otherwise stretch it over the whole area. The casts drop fractions, so 100.9
  // becomes 100.
  static void place(GtkWidget* widget, const LogicalBounds& bounds) {
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    gtk_widget_set_margin_start(widget, static_cast<int>(bounds.x));
    gtk_widget_set_margin_top(widget, static_cast<int>(bounds.y));
    gtk_widget_set_size_request(widget, static_cast<int>(bounds.width), static_cast<int>(bounds.height));
  }

 private:
  WebKitWebView* view_;
  gulong destroy_handler_ = 0;
  // Goes from true to false once, when GTK destroys the widget, and never back.
  bool alive_ = true;
};

// Window notifications go out on a later turn of the loop, so that their handler may re-place widgets.
struct WindowWatch {
  // Called without a check, so it must not be empty.
  std::function<void(WindowEventKind)> handler;
  // -1 means that no size has been seen yet.
  int width = -1;
  int height = -1;
};

void deliver_later(const std::shared_ptr<WindowWatch>& watch, WindowEventKind kind) {
  struct Delivery {
    std::shared_ptr<WindowWatch> watch;
    WindowEventKind kind;
  };
  // Runs once and then removes itself. The delivery holds its own share of the watch, so the
  // handler still exists when the window and its signal connections are gone, as they may be for
  // kDestroyed.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
        delivery->watch->handler(delivery->kind);
        return G_SOURCE_REMOVE;
      },
      new Delivery{watch, kind});
}

class WebKitRuntime : public WebViewRuntime {
 public:
  // Makes a context that keeps its data in the given folder, with the cache and the cookies
  // beneath it, or one with WebKit's default settings when there is no folder.
  Result<std::shared_ptr<WebContext>> create_context(const std::optional<std::string>& data_folder) override {
    WebKitWebContext* context = nullptr;
    if (data_folder) {
      std::error_code ignored;
      std::filesystem::create_directories(*data_folder, ignored);
      std::string cache = *data_folder + "/cache";
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
          "base-data-directory", data_folder->c_str(), "base-cache-directory", cache.c_str(), nullptr);
      // WebKit keeps cookies in memory unless told where to store them.
      std::string cookies = *data_folder + "/cookies.sqlite";
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                   cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
      context = webkit_web_context_new_with_website_data_manager(data);
      // The context holds its own reference to the data manager, so this one can go.
      g_object_unref(data);
    } else {
      context = webkit_web_context_new();
    }
    // Connected once per context, which covers the downloads of every view made from it.
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    return std::shared_ptr<WebContext>(std::make_shared<WebKitContext>(context));
  }

  Result<std::unique_ptr<ChildWebView>> create_child(shell::App& app, const std::string& parent_label,
                                                     WebContext& context, ChildWebViewSetup setup) override {
    // Returns the error at once if the overlay cannot be had. This and the next check come before
    // any WebKit object is made, so there is nothing to release.
    LUMENARK_ASSIGN_OR_RETURN(GtkOverlay* overlay, shell::gtk::window_overlay(app, parent_label));
    auto* webkit_context = dynamic_cast<WebKitContext*>(&context);
    if (webkit_context == nullptr) return fail("the context is not a WebKit context");

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    if (!setup.main_frame_script.empty()) {
      // Runs in the top frame only, at the start of the document and so before the page's own
      // scripts. The two null lists put no limit on the addresses it applies to.
      WebKitUserScript* script =
          webkit_user_script_new(setup.main_frame_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(scripts, script);
      webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, setup.devtools);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, setup.swipe_navigation);
    // A page's window.open must reach the new-window handler (which loads it in place) rather than
    // stop at WebKit's pop-up blocker; no window is ever opened.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The context and the script manager can be set only while the view is being built, hence the
    // properties here instead of setters afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_context->get(),
                                              "user-content-manager", scripts, "settings", settings, nullptr));
    // The view has taken its own references to both objects.
    g_object_unref(settings);
    g_object_unref(scripts);

    // The view owns this shared pointer and deletes it at its end; downloads and running callbacks
    // may keep the handlers alive for longer.
    g_object_set_data_full(G_OBJECT(view), kHandlersKey, new Handlers(std::make_shared<ChildWebViewHandlers>(
                                                             std::move(setup.handlers))),
                           [](gpointer data) { delete static_cast<Handlers*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);

    // Must come before the overlay takes the widget, so that the floating reference goes to the
    // child object.
    auto child = std::make_unique<WebKitChild>(view);
    WebKitChild::place(GTK_WIDGET(view), setup.bounds);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // Comes last, when the signals are connected and the view is in place, so the first address
    // passes through the same handlers as later ones.
    webkit_web_view_load_uri(view, setup.first_url.c_str());
    return std::unique_ptr<ChildWebView>(std::move(child));
  }

  // Reports resizing, a change of scale and the end of a window. Three signal connections share
  // one WindowWatch, and each owns a separate heap-held shared pointer that its closure deletes.
  Status watch_window(shell::App& app, const std::string& label, std::function<void(WindowEventKind)> handler) override {
    LUMENARK_ASSIGN_OR_RETURN(GtkOverlay* overlay, shell::gtk::window_overlay(app, label));
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(overlay));
    auto* watch = new std::shared_ptr<WindowWatch>(std::make_shared<WindowWatch>(WindowWatch{std::move(handler)}));
    // The overlay's allocation changes with the client area, and not when the window only moves.
    g_signal_connect_data(
        overlay, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer data) {
          auto& shared = *static_cast<std::shared_ptr<WindowWatch>*>(data);
          // A new allocation of the same size, for example after a child was placed again, is not
          // a resize.
          if (area->width == shared->width && area->height == shared->height) return;
          // The first allocation is only remembered. With 800x600 first, then 800x600 again and
          // then 1024x600, the handler is called once, for the last.
          bool first = shared->width < 0;
          shared->width = area->width;
          shared->height = area->height;
          if (!first) deliver_later(shared, WindowEventKind::kResized);
        }),
        watch, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowWatch>*>(data); },
        GConnectFlags(0));
    // A pointer of its own for this connection; using the first one again would delete it twice.
    auto* for_window = new std::shared_ptr<WindowWatch>(*watch);
    g_signal_connect_data(window, "notify::scale-factor", G_CALLBACK(+[](GtkWidget*, GParamSpec*, gpointer data) {
                            deliver_later(*static_cast<std::shared_ptr<WindowWatch>*>(data),
                                          WindowEventKind::kScaleFactorChanged);
                          }),
                          for_window, [](gpointer data, GClosure*) {
                            delete static_cast<std::shared_ptr<WindowWatch>*>(data);
                          },
                          GConnectFlags(0));
    // By the time this is delivered the window has been torn down, so the handler must not rely on
    // its widgets.
    auto* for_destroy = new std::shared_ptr<WindowWatch>(*watch);
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                            deliver_later(*static_cast<std::shared_ptr<WindowWatch>*>(data),
                                          WindowEventKind::kDestroyed);
                          }),
                          for_destroy, [](gpointer data, GClosure*) {
                            delete static_cast<std::shared_ptr<WindowWatch>*>(data);
                          },
                          GConnectFlags(0));
    return ok_status();
  }
};

}  // namespace

std::shared_ptr<WebViewRuntime> make_webkit_runtime() { return std::make_shared<WebKitRuntime>(); }

}  // namespace lumenark::browser
