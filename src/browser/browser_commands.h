// The browser commands' bodies for the command table. Each runs as a command task; the waits on the
// main thread, on the page and on files run on the runtime's blocking pool.
#pragma once

#include <memory>

#include "app/command_table.h"
#include "base/result.h"
#include "browser/browser.h"

namespace lumenark::browser {

// Registers open_browser_window, browser_go, browser_do, browser_state, browser_send_selection,
// browser_read_download, browser_open_outside, browser_title_button and browser_focus_console on
// `browser`.
[[nodiscard]] Status register_browser_commands(app::CommandRegistry& registry, std::shared_ptr<Browser> browser);

// The same on the program's browser: the WebKitGTK child web view and the system's default handler.
[[nodiscard]] Status register_browser_commands(app::CommandRegistry& registry);

// browser_send_selection's reading of the page's answer: the script result's JSON, which must be a JSON
// string holding a SelectedWords object; the JSON reader's error text otherwise.
Result<SelectedWords> read_page_answer(const std::string& result_json);

}  // namespace lumenark::browser
