// The command bodies of the output windows and system information, as the dispatcher calls them:
// typed arguments in, a JSON answer or an error text out. Which thread each runs on is the command
// table's business; the bodies themselves follow the rules of the functions they call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::outputs {

// Key order matters to these answers, so they are ordered JSON.
using AnswerJson = nlohmann::ordered_json;

Result<AnswerJson> cmd_open_output_window(shell::App& app, const std::string& label,
                                          std::optional<std::uint64_t> monitor_index, std::optional<bool> floating);
Result<AnswerJson> cmd_close_output_window(shell::App& app, const std::string& label);
Result<AnswerJson> cmd_close_projector_window(shell::App& app);
Result<AnswerJson> cmd_output_fullscreen_toggle(shell::App& app, shell::Window& window);
Result<AnswerJson> cmd_output_fills_display(shell::Window& window);
Result<AnswerJson> cmd_open_outputs(shell::App& app);
Result<AnswerJson> cmd_is_projector_open(shell::App& app);
Result<AnswerJson> cmd_set_titlebar_shown(shell::App& app, const std::string& label, bool shown);
Result<AnswerJson> cmd_get_available_monitors(shell::App& app);
Result<AnswerJson> cmd_get_local_ip();
Result<AnswerJson> cmd_get_system_info();
Result<AnswerJson> cmd_system_memory_gb();

}  // namespace lumenark::outputs
