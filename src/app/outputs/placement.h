// Opening and placing output windows: floating (decorated, resizable, on the operator's desktop) or
// covering one display (undecorated, moved there, full screen). Covering is never recorded anywhere:
// a window covers a display exactly when it answers that it is full screen.
//
// Callable from a command task (window operations are then posted to the main thread) or from the
// main thread itself. Window operation failures are discarded throughout: a window closed meanwhile
// simply stops reacting. Nothing here waits for the settle delay; that work goes to `follow_ups`.
#pragma once

#include <chrono>
#include <string>

#include "app/outputs/follow_up.h"
#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::outputs {

// True when the window answers that it is full screen; a failed query answers false.
bool is_covering_display(shell::Window& window);

// Show, unminimise, full screen on: for a window already placed on the display to cover.
void cover_display(shell::Window& window);

// Full screen off when it is on. Answers the settle delay to wait before placing the window again:
// kSettleDelay when full screen was turned off, zero otherwise.
std::chrono::nanoseconds uncover_display(shell::Window& window);

// Position and inner size from the display (physical pixels), then cover_display.
void move_to_display_and_cover(shell::Window& window, const shell::DisplayDescription& display);

// Opens `label` as a floating window, creating it when it does not exist. Fails with
// "Unknown output: <label>" or "Failed to create <label> window: <shell error>".
Status open_floating_output(shell::App& app, const std::string& label,
                            FollowUps& follow_ups = thread_follow_ups());

// Opens `label` on `display` and covers it, creating the window hidden from `url` and `title` when it
// does not exist; then gives window `main` the focus. Fails with
// "Failed to create <label> window on external display: <shell error>" (and focuses nothing).
Status open_output_on_display(shell::App& app, const std::string& label, const std::string& url,
                              const std::string& title, const shell::DisplayDescription& display,
                              FollowUps& follow_ups = thread_follow_ups());

}  // namespace lumenark::outputs
