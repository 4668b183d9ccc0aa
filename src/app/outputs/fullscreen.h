// Switching an output between floating and covering from inside the output window, and the answers
// about which outputs are open and where. Called on the main thread by synchronous commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/outputs/follow_up.h"
#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::outputs {

struct OpenOutput {
  std::string label;
  std::string place;  // "floating", the covered display's name, or "External display"
  bool operator==(const OpenOutput&) const = default;
};

// {"label", "place"} in that order.
nlohmann::ordered_json to_json(const OpenOutput& output);

// Floating -> covers the display it is on (answers true); covering -> floating for an output, plain
// full screen off for any other window (answers false). Fails with "This window isn't on a display",
// the shell's current-display error, or the floating re-opening's error.
Result<bool> toggle_output_fullscreen(shell::App& app, shell::Window& window,
                                      FollowUps& follow_ups = thread_follow_ups());

// Whether the window is full screen; a failed query answers false.
bool window_fills_display(shell::Window& window);

// Where output `label` is; none when no window has that label.
std::optional<OpenOutput> output_place(shell::App& app, const std::string& label);

// Every open output in ascending label byte order.
std::vector<OpenOutput> open_outputs(shell::App& app);

bool projector_window_exists(shell::App& app);

// The output pages draw their own title strip, so the native window is left as it is.
void set_titlebar_shown(shell::App& app, const std::string& label, bool shown);

}  // namespace lumenark::outputs
