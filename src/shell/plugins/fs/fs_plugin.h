// The file-system plugin: file commands limited by path scopes. A path is usable only when an allow
// entry ({"path": pattern}) matches it and no deny entry does; the program's scope allows none.
// Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/permissions.h"
#include "shell/shell.h"

namespace lumenark::shell::plugins {

// Without `scope` the plugin takes the table's global scope "fs" when it starts.
std::unique_ptr<Plugin> make_fs_plugin(std::optional<config::ScopeLists> scope = std::nullopt);

bool path_in_scope(const config::ScopeLists& scope, const std::string& path);

}  // namespace lumenark::shell::plugins
