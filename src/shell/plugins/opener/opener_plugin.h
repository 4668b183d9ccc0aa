// The opener plugin: opens addresses and files with the system's default handler, and intercepts
// link clicks in our pages that would open a new window (see link_interception_script). A target is
// handed to the handler as one argument of its own, never through a shell. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "shell/shell.h"

namespace lumenark::shell::plugins {

// The opener. Without `url_scope` it takes the open-URL command's scope from the permission table
// of the application context when it starts (none without a table: no address opens). `launcher` is the system handler program (xdg-open).
std::unique_ptr<Plugin> make_opener_plugin(std::optional<config::ScopeLists> url_scope = std::nullopt,
                                           std::string launcher = "xdg-open");

// Opens an address or a file with the system's default handler (`launcher`), the target as its one
// argument; answers the start failure's text. Any thread; does not wait for the handler.
Status open_with_default_handler(const std::string& target, const std::string& launcher = "xdg-open");

// Shows a file in the file manager (org.freedesktop.FileManager1), else opens the folder that holds
// it; `done` gets the outcome on a thread of its own. Any thread; does not wait.
void reveal_item_in_dir(const std::string& path, std::function<void(Status)> done = {},
                        const std::string& launcher = "xdg-open");

// True when `url` may be opened: no deny entry and some allow entry ({"url": pattern}) matches it.
bool url_in_scope(const config::ScopeLists& scope, const std::string& url);

// The page script: a click not already handled by the page, with the primary button and without Meta
// or Alt, on a link with an address that opens a new window (target "_blank") or is made with Ctrl or
// Shift, whose scheme is http, https, mailto or tel, is not followed; the address goes to open_url.
const std::string& link_interception_script();

}  // namespace lumenark::shell::plugins
