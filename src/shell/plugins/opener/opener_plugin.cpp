/*
 * Starts the system's handler program for addresses and files, and asks the file manager to show a
 * file. OpenerPlugin checks the page's command arguments and hands them to the free functions
 * below, which other code can call as well. Opening answers as soon as the handler has started;
 * revealing works on a detached thread and answers from there. The page script feeds link clicks
 * into the open-URL command.
 */
#include "shell/plugins/opener/opener_plugin.h"

#include <thread>

#include <gio/gio.h>

#include "config/app_context.h"

namespace lumenark::shell::plugins {
namespace {

// An absolute, normalised path, so that no path can pass for an option of the handler.
std::string absolute_path(const std::string& path) {
  // A relative path is resolved against the current folder, so "-x" becomes something like
  // "/home/-x" and no longer begins with a dash.
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  std::string out(absolute);
  g_free(absolute);
  return out;
}

class OpenerPlugin : public Plugin {
 public:
  OpenerPlugin(std::optional<config::ScopeLists> scope, std::string launcher)
      : scope_(std::move(scope)), launcher_(std::move(launcher)) {}

  std::string name() const override { return "opener"; }
  std::string page_script() const override { return link_interception_script(); }

  Status initialize(App& app) override {
    // The command's scope comes from the grants that let it through the permission table.
    if (!scope_) {
      // Empty lists allow nothing, so without a table or a grant for the command every address is
      // refused.
      scope_ = config::ScopeLists{};
      if (const auto& table = app.context().permissions) {
        auto grants = table->allowed.find("plugin:opener|open_url");
        if (grants != table->allowed.end()) scope_ = config::command_scope_lists(*table, grants->second);
      }
    }
    return ok_status();
  }

  bool handle(App& app, const std::string& command, CommandCall& call) override {
    if (command == "open_url") {
      std::string url = payload_text(call, "url");
      // scope_ has no value until initialize has run, unless one was given to the constructor;
      // that case is refused too.
      if (!scope_ || !url_in_scope(*scope_, url)) {
        call.responder.reject("Not allowed to open url " + url);
        return true;
      }
      answer(call, open_with_default_handler(url, launcher_));
      return true;
    }
    if (command == "open_path") {
      std::string path = payload_text(call, "path");
      if (path.empty()) {
        call.responder.reject("open_path takes a `path`");
        return true;
      }
      answer(call, open_with_default_handler(absolute_path(path), launcher_));
      return true;
    }
    if (command == "reveal_item_in_dir") {
      std::string path = payload_text(call, "path");
      if (path.empty()) {
        call.responder.reject("reveal_item_in_dir takes a `path`");
        return true;
      }
      // The callback runs on another thread after handle has returned, so it keeps its own copy of
      // the responder and does not refer to `call`.
      Responder responder = call.responder;
      reveal_item_in_dir(
          absolute_path(path),
          [responder](Status status) { status.ok() ? responder.resolve(nullptr) : responder.reject(status.message()); },
          launcher_);
      return true;
    }
    return false;
  }

 private:
  static void answer(const CommandCall& call, const Status& status) {
    if (status.ok()) {
      call.responder.resolve(nullptr);
    } else {
      call.responder.reject(status.message());
    }
  }

  // Either given at construction or filled by initialize.
  std::optional<config::ScopeLists> scope_;
  std::string launcher_;
};

}  // namespace

Status open_with_default_handler(const std::string& target, const std::string& launcher) {
  // The spawn call wants a null-ended array of non-const pointers but does not change the strings.
  // Both strings outlive the call.
  std::vector<char*> argv = {const_cast<char*>(launcher.c_str()), const_cast<char*>(target.c_str()), nullptr};
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH lets a bare name such as "xdg-open" be found through PATH. Success means
  // only that the program started, not that it could open the target.
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                     nullptr, &error)) {
    std::string message = error ? error->message : "cannot start " + launcher;
    if (error) g_error_free(error);
    return fail(message);
  }
  return ok_status();
}

// `path` and `launcher` are references that may be gone once this returns, so the thread takes
// copies; `done` is moved in.
void reveal_item_in_dir(const std::string& path, std::function<void(Status)> done, const std::string& launcher) {
  // The bus call may wait seconds for a file manager to start, so it runs off the caller's thread.
  std::thread([path, done = std::move(done), launcher] {
    bool shown = false;
    // Null when there is no session bus; the folder is then opened instead.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // Gives null for a path that is not absolute, which also leads to the folder.
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (uri != nullptr) {
        const gchar* uris[] = {uri, nullptr};
        // "^as" takes the null-ended array of addresses and the last "s" the startup id. The call
        // gives up after 5000 ms; a null reply means an error or a timeout. The argument tuple is
        // floating, so the call takes it over and it is not released here.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
          g_variant_unref(reply);
          shown = true;
        }
        g_free(uri);
      }
      // The session connection is shared within the process, so this gives back only our own
      // reference.
      g_object_unref(bus);
    }
    Status status = ok_status();
    // For "/videos/a.mp4" the handler is given "/videos". The outcome passed to `done` is then
    // that of starting the handler.
    if (!shown) {
      gchar* folder = g_path_get_dirname(path.c_str());
      status = open_with_default_handler(folder, launcher);
      g_free(folder);
    }
    // `done` is optional, and calling an empty std::function would throw.
    if (done) done(status);
  }).detach();
}

bool url_in_scope(const config::ScopeLists& scope, const std::string& url) {
  auto matches = [&url](const config::ScopeValue& value) {
    // Only objects with a "url" string can match; an entry of another shape is skipped in both
    // lists.
    if (!value.is_object()) return false;
    auto it = value.find("url");
    return it != value.end() && it->is_string() && config::url_pattern_match(it->get<std::string>(), url);
  };
  // Deny entries come first, so one match here settles the answer whatever the allow list holds.
  for (const auto& value : scope.deny) {
    if (matches(value)) return false;
  }
  for (const auto& value : scope.allow) {
    if (matches(value)) return true;
  }
  return false;
}

const std::string& link_interception_script() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string script = R"JS(
window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  const start = event.target;
  const link = start && typeof start.closest === 'function' ? start.closest('a, area') : null;
  if (!link || !link.hasAttribute('href') || !link.href) return;
  if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(link.href);
  if (!scheme || !['http', 'https', 'mailto', 'tel'].includes(scheme[1].toLowerCase())) return;
  event.preventDefault();
  window.lumenark.opener.openUrl(link.href).catch((error) => console.warn(String(error)));
});
)JS";
  return script;
}

std::unique_ptr<Plugin> make_opener_plugin(std::optional<config::ScopeLists> url_scope, std::string launcher) {
  return std::make_unique<OpenerPlugin>(std::move(url_scope), std::move(launcher));
}

}  // namespace lumenark::shell::plugins
