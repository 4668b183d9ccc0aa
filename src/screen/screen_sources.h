// Displays and windows of this computer as live sources: the list the front end offers, and one
// capture thread per source id that takes a picture about 15 times a second while anybody asks and
// ends by itself 3 s after the last request. Readers wait up to 1.5 s for a picture newer than the
// one they saw and get a live-frame answer.
//
// Threads: screen_sources and screen_capture_start run on the blocking pool (they wait: for the main
// thread's window answers, for pictures); screen_capture_loop runs on its own detached thread. Locks:
// the session registry, a session's request lock and its slot lock, never two at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "base/result.h"
#include "screen/screen_library.h"
#include "shell/shell.h"

namespace lumenark::screen {

inline constexpr std::string_view kUnknownSource = "Unknown screen source";
inline constexpr std::string_view kDisplayGone = "That display isn't connected";
inline constexpr std::string_view kWindowGone = "That window isn't open";
inline constexpr std::string_view kOutputShowing = "An output is showing on that display";

inline constexpr std::chrono::milliseconds kReaderWait{1500};
inline constexpr std::chrono::seconds kIdleEnd{3};
inline constexpr std::chrono::milliseconds kPassPeriod{66};
inline constexpr std::chrono::milliseconds kRetryPause{700};

// Where an output window covers a display: its top-left corner (physical pixels) and scale factor.
struct CoveredDisplay {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale = 1.0;
};

// The platform the sources run on; tests swap in their own.
struct ScreenPlatform {
  std::function<std::unique_ptr<ScreenLibrary>()> library;  // one per calling thread
  std::function<std::vector<CoveredDisplay>(shell::App&)> covered_displays;
};
// The X11 library and the projector, stage and musician outputs.
ScreenPlatform default_screen_platform();
// Replaces the platform for the sessions started from now on.
void set_screen_platform(ScreenPlatform platform);

enum class SourceKind { kNone = 0, kDisplay, kWindow };
struct SourceId {
  SourceKind kind = SourceKind::kNone;
  std::uint32_t number = 0;
};
// "display:N" or "window:N" (one leading '+' allowed); none for anything else.
std::optional<SourceId> parse_source_id(std::string_view id);

bool is_covered(const std::vector<CoveredDisplay>& covered, std::int32_t x, std::int32_t y);
bool is_capturable_window(const WindowEntry& window);
// The window at `found_index` when the id was found, else the first whose label equals `hint`.
std::optional<std::size_t> match_window_by_hint(bool found, std::size_t found_index,
                                                const std::vector<WindowEntry>& windows, const std::string& hint);

// The `screen_sources` answer: displays without an output, then capturable windows of other programs.
[[nodiscard]] Result<shell::Json> screen_sources(shell::App& app);

struct ScreenSession {
  std::mutex slot;
  std::condition_variable frame_changed;
  std::vector<std::uint8_t> jpeg;         // guarded by slot
  std::optional<std::string> error_text;  // guarded by slot
  std::uint64_t sequence = 0;             // guarded by slot
  std::mutex request;
  std::chrono::steady_clock::time_point last_request;  // guarded by request
};

// The newest picture of `source_id` as a live-frame answer, starting its capture on first use. Each
// source id and hint pair has a session of its own.
[[nodiscard]] Result<std::vector<std::uint8_t>> screen_capture_start(shell::App& app, const std::string& source_id,
                                                                     const std::string& hint, std::uint64_t seen);
void screen_capture_loop(shell::App& app, std::string source_id, std::string hint,
                         std::shared_ptr<ScreenSession> session, ScreenPlatform platform);

// Whether `source_id` with `hint` is being captured now (its session is in the registry).
bool has_screen_session(const std::string& source_id, const std::string& hint = {});

// screen_access, screen_sources and screen_frame.
Status register_screen_commands(app::CommandRegistry& registry);

}  // namespace lumenark::screen
