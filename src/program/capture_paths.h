// The two paths of the capture thread (program_capture.cpp runs them): the window's own picture, and
// the window's picture taken from the screen. Capture thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/program_feed.h"
#include "screen/x11_windows.h"
#include "shell/shell.h"

namespace lumenark::program {

enum class WindowPathEnd { kNone = 0, kStopped, kWindowGone, kFailed };

struct WindowPathOutcome {
  WindowPathEnd end = WindowPathEnd::kNone;
  std::string error;  // kFailed only
};

// Runs until stopped, the window is gone, or the path fails (start-up failure, a frame error before
// the first picture, or more than 2 s without a picture). Never writes the status error.
WindowPathOutcome run_window_path(shell::App& app, const std::string& label, ProgramFeed& feed);

// Runs until stopped or more than 10 s of failures in a row; ends with program_feed_ended(feed).
void run_screen_path(shell::App& app, const std::string& label, const std::shared_ptr<ProgramFeed>& feed);

// The first window whose pid is known and equals `pid` and whose title (none counts as "") equals
// `title` byte for byte.
std::optional<screen::WindowInfo> find_window_by_pid_title(std::vector<screen::WindowInfo> windows, std::uint32_t pid,
                                                           const std::string& title);

// The test seam behind force_window_path_failure().
std::optional<std::string> forced_window_path_failure();

}  // namespace lumenark::program
