// The updater plugin: "check" asks the configured endpoint for the release description and answers
// the newer release or null; installing is left to this desktop's package manager, so "download",
// "install" and "download_and_install" answer that they are not supported. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace lumenark::shell::plugins {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;        // Base64 of a minisign public-key file
  std::string install_mode;  // "passive", "basicUi" or "quiet"
  std::string current_version;
};

// Reads the plugin's JSON settings ({"endpoints": [...], "pubkey": "...", "windows": {"installMode": ...}}).
Result<UpdaterSettings> updater_settings_from_json(const Json& settings, std::string current_version);

// True when `candidate` is a higher major.minor.patch version than `current` ("v" prefix allowed).
bool version_is_newer(const std::string& candidate, const std::string& current);

// Without `settings` the plugin reads the "updater" entry of the context's plugin settings.
std::unique_ptr<Plugin> make_updater_plugin(std::optional<UpdaterSettings> settings = std::nullopt);

}  // namespace lumenark::shell::plugins
