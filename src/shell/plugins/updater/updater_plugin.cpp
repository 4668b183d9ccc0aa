/*
 * Answers whether a newer release exists by fetching a JSON description over HTTP and comparing
 * its version with the current one. Settings come from the factory or, failing that, from the
 * configuration when the plugin is initialized, which has to happen before the first check. A
 * check starts an asynchronous request and returns at once; the completion callback later judges
 * the answer and resolves or rejects the page's call. Settings and the HTTP session live in the
 * plugin, while each request carries its own responder and version.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include <array>
#include <cstdlib>

#include <libsoup/soup.h>

#include "config/app_context.h"

namespace lumenark::shell::plugins {
namespace {

// Drops one leading "v" or "V", then reads three numbers separated by dots. Reading stops after
// the third number, so "v1.4.2-beta" gives {1, 4, 2}, while "1.4" ends where a dot is needed and
// gives nothing.
std::optional<std::array<unsigned long, 3>> parse_version(std::string text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
  std::array<unsigned long, 3> parts{};
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    // strtoul would skip leading spaces and take a sign, so a digit is required first; this also
    // catches the end of the text.
    if (*p < '0' || *p > '9') return std::nullopt;
    parts[i] = std::strtoul(p, &end, 10);
    p = end;
    if (i < 2) {
      if (*p != '.') return std::nullopt;
      ++p;
    }
  }
  return parts;
}

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(std::optional<UpdaterSettings> settings) : settings_(std::move(settings)) {}
  ~UpdaterPlugin() override {
    if (session_) g_object_unref(session_);
  }

  std::string name() const override { return "updater"; }

  Status initialize(App& app) override {
    // Settings handed to the constructor win, and the configuration is then not read.
    if (settings_) return ok_status();
    const auto& configuration = app.context().configuration;
    auto entry = configuration.plugins.find("updater");
    if (entry == configuration.plugins.end()) return ok_status();  // no updater configured: check refuses
    auto settings = updater_settings_from_json(entry->second, configuration.product.version);
    // Unlike a missing entry, a malformed one makes initialization fail.
    if (!settings.ok()) return settings.error();
    settings_ = std::move(settings).value();
    return ok_status();
  }

  bool handle(App& app, const std::string& command, CommandCall& call) override {
    if (command == "check") {
      check(call.responder);
      return true;
    }
    if (command == "download" || command == "install" || command == "download_and_install") {
      call.responder.reject("plugin:updater|" + command +
                            " is not supported on this system: updates come from the system's package manager");
      return true;
    }
    return false;
  }

  void set_settings(UpdaterSettings settings) { settings_ = std::move(settings); }

 private:
  struct Pending {
    Responder responder;
    std::string current_version;
  };

  void check(Responder responder) {
    if (!settings_ || settings_->endpoints.empty()) {
      responder.reject("the updater has no endpoint");
      return;
    }
    // Only the first endpoint is asked; later ones in the list are no fallback.
    SoupMessage* message = soup_message_new("GET", settings_->endpoints.front().c_str());
    if (message == nullptr) {
      responder.reject("the updater endpoint is not a valid address");
      return;
    }
    // The session is made on the first check and reused by later ones; the destructor releases it.
    if (!session_) session_ = soup_session_new();
    // The callback is a plain C function pointer and can capture nothing, so what it needs travels
    // in a heap-allocated Pending. That holds copies, so the callback never touches the plugin's
    // members.
    soup_session_send_and_read_async(
        session_, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* error = nullptr;
          GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
          SoupMessage* sent = soup_session_get_async_result_message(SOUP_SESSION(source), result);
          // No body means the transfer itself failed. An HTTP error status still delivers a body,
          // so it is tested separately.
          if (body == nullptr) {
            pending->responder.reject(std::string("the update check failed: ") + (error ? error->message : "no answer"));
          } else if (sent && soup_message_get_status(sent) != SOUP_STATUS_OK) {
            pending->responder.reject("the update check failed: status " + std::to_string(soup_message_get_status(sent)));
          } else {
            gsize size = 0;
            const char* data_bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
            // With exceptions turned off, bad JSON gives a discarded value instead of throwing
            // through libsoup's C code.
            Json release = Json::parse(data_bytes, data_bytes + size, nullptr, false);
            if (release.is_discarded() || !release.is_object() || !release.contains("version") ||
                !release["version"].is_string()) {
              pending->responder.reject("the release description is not valid");
            } else if (!version_is_newer(release["version"].get<std::string>(), pending->current_version)) {
              // Null tells the page there is nothing to install; a version text that cannot be
              // parsed, on either side, ends here too.
              pending->responder.resolve(nullptr);
            } else {
              pending->responder.resolve(Json{{"version", release["version"]},
                                              {"currentVersion", pending->current_version},
                                              {"body", release.value("notes", Json(nullptr))},
                                              {"date", release.value("pub_date", Json(nullptr))},
                                              {"rawJson", release}});
            }
          }
          // Every branch above falls through to here, where the callback frees the body, the error
          // and the Pending it owns.
          if (body) g_bytes_unref(body);
          if (error) g_error_free(error);
          delete pending;
        },
        new Pending{responder, settings_->current_version});
    // Gives up this function's own reference; the running request keeps the message alive until it
    // completes.
    g_object_unref(message);
  }

  std::optional<UpdaterSettings> settings_;
  SoupSession* session_ = nullptr;
};

}  // namespace

// Arrays compare element by element from the major number on, so 1.10.0 is above 1.9.0 because 10
// > 9. If either text does not parse, the answer is false.
bool version_is_newer(const std::string& candidate, const std::string& current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  return a && b && *a > *b;
}

// Fails on the first entry of the wrong kind rather than skipping it. An empty endpoint list is
// accepted here and refused later, when a check is made.
Result<UpdaterSettings> updater_settings_from_json(const Json& settings, std::string current_version) {
  if (!settings.is_object()) return fail("the updater settings are not an object");
  UpdaterSettings out;
  out.current_version = std::move(current_version);
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array()) return fail("the updater settings have no endpoints");
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an updater endpoint is not a text");
    out.endpoints.push_back(endpoint.get<std::string>());
  }
  out.pubkey = settings.value("pubkey", "");
  out.install_mode = "passive";
  if (auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
    out.install_mode = windows->value("installMode", "passive");
  }
  // An absent mode has become "passive" by now, so only a mode written in the settings can fail.
  if (out.install_mode != "passive" && out.install_mode != "basicUi" && out.install_mode != "quiet") {
    return fail("unknown install mode " + out.install_mode);
  }
  return out;
}

std::unique_ptr<Plugin> make_updater_plugin(std::optional<UpdaterSettings> settings) {
  return std::make_unique<UpdaterPlugin>(std::move(settings));
}

}  // namespace lumenark::shell::plugins
