// The capture thread of a program feed: the broadcast window's own picture (X11 window capture,
// src/capture), and, when that cannot start or yields no picture, the window's picture taken from
// the screen (src/screen) for the rest of the thread's life. While it runs the window is held: the
// pages hear "output-held" and the window's minimize and close buttons are off.
//
// Threads: program_capture_loop runs on the feed's capture thread only; apply_output_held and
// apply_output_held_extra run on the main thread (the capture thread posts them and does not wait).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "program/program_feed.h"
#include "shell/shell.h"

namespace lumenark::program {

inline constexpr std::string_view kLogTarget = "app_lib::program";
inline constexpr std::string_view kOutputHeldEvent = "output-held";

inline constexpr std::string_view kBroadcastNotOpen =
    "The Broadcast output isn't open. Open it from Screens first";
inline constexpr std::string_view kNoWindowPicture = "No picture came from the Broadcast window";
inline constexpr std::string_view kNotOnScreen =
    "The Broadcast window is not on screen, perhaps on another desktop. It can only be streamed while it is "
    "showing";

// One capture pass every 33,333,000 ns.
inline constexpr std::chrono::nanoseconds kPassPeriod{33'333'000};

// The body of a capture thread; ends with program_feed_ended(feed) and the held label cleared.
void program_capture_loop(shell::App& app, const std::string& label, std::shared_ptr<ProgramFeed> feed);

// The log line of the switch to the screen path.
std::string screen_switch_log_line(std::string_view error_text);

// Main-thread side of holding a window: unminimize when held, the event, the buttons, and clearing
// "visible on all workspaces" when released. A label with no window does nothing.
void apply_output_held(shell::App& app, const std::string& label, bool held);
// At the switch to the screen path: asks that the window be visible on all workspaces.
void apply_output_held_extra(shell::App& app, const std::string& label);

// ---- Test seams -------------------------------------------------------------------------------

// While set, the window path's start-up fails with this text (as if the window's own picture were not
// available), so tests can drive the switch to the screen.
void force_window_path_failure(std::optional<std::string> error_text);

}  // namespace lumenark::program
