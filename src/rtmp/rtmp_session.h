// The RTMP publisher's shared state: the process-wide slot with the current RtmpSession, the
// address checks of rtmp_start, the status object and the bodies of rtmp_start, rtmp_status and
// rtmp_stop. The streaming thread (rtmp_thread.h) does the work and fills the status.
//
// Threads: the commands run on the main thread and never wait for the network. Lock order: the
// slot, then a session's status mutex; never the reverse. The control mutex (`stop`) is never held
// with another lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::rtmp {

inline constexpr char kBadScheme[] = "The server address must start with rtmp:// or rtmps://";
inline constexpr char kBadPort[] = "That port is not a number";
inline constexpr char kNoHost[] = "The server address has no host";
inline constexpr char kAddStreamKey[] = "Add a stream key";
inline constexpr char kNoApplication[] = "The server address has no application (the part after the host)";
inline constexpr char kThreadDidNotStart[] = "The stream could not be started: ";

enum class RtmpPhase : std::uint8_t { kOff = 0, kConnecting, kLive, kReconnecting, kLost, kFailed };
std::string_view phase_text(RtmpPhase phase);

struct RtmpTarget {
  std::string host;  // as typed
  std::string application;
  std::string stream_key;
  std::string tc_url;
  std::uint16_t port = 0;
  bool tls = false;
};

// The checks of rtmp_start, in their order: the target or the message to show.
Result<RtmpTarget> parse_rtmp_target(std::string_view url, std::string_view key);

struct RtmpStatus {
  std::optional<std::uint64_t> on_air_start_ms;
  std::optional<std::uint64_t> on_air_end_ms;
  std::optional<std::string> error;
  std::uint64_t dropped = 0;
  std::optional<std::string> warning;  // "backlog" or "dropping"
  std::uint32_t kbps = 0;
  float fps = 0.0f;
  std::uint32_t dropped_pct = 0;
  bool backlog = false;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t attempt = 0;
  bool running = true;
  bool connected = false;
  bool publishing = false;
  RtmpPhase phase = RtmpPhase::kConnecting;
};

struct RtmpSession {
  explicit RtmpSession(std::uint32_t target_kbps)
      : created(std::chrono::steady_clock::now()), target_kbps(target_kbps) {}
  RtmpSession(const RtmpSession&) = delete;
  RtmpSession& operator=(const RtmpSession&) = delete;

  const std::chrono::steady_clock::time_point created;
  std::mutex status_mutex;
  RtmpStatus status;  // guarded by status_mutex
  const std::uint32_t target_kbps;

  std::mutex control_mutex;
  bool stop = false;  // guarded by control_mutex; false to true once

  // Milliseconds since `created` (whole seconds x 1000 plus nanoseconds / 1e6, truncated).
  std::uint64_t now_ms() const;
};

// Runs `action` on the status under its lock and answers what it answers.
template <typename F>
auto with_rtmp_status(RtmpSession& session, F&& action) {
  std::lock_guard lock(session.status_mutex);
  return action(session.status);
}

// The status writes of a publish the server accepted at `now_ms`.
void rtmp_mark_live(RtmpStatus& status, std::uint64_t now_ms);
bool rtmp_stop_requested(RtmpSession& session);

// The status object of one snapshot (keys in ascending byte order).
shell::Json rtmp_status_object(const RtmpStatus& status, std::uint32_t target_kbps, std::uint64_t now_ms);
// The status object of the session in the slot, or {"phase": "off", "running": false}.
shell::Json rtmp_status_value();

shell::Json rtmp_start(shell::App& app, const std::string& label, const std::string& url, const std::string& key,
                       std::uint32_t bitrate_kbps);
shell::Json rtmp_stop();

std::uint32_t clamp_target_kbps(std::uint32_t kbps);

// The slot's session, or nullptr; and its removal by the thread that ran it (only when it is still
// that very session).
std::shared_ptr<RtmpSession> current_rtmp_session();
void remove_rtmp_session_if_current(const std::shared_ptr<RtmpSession>& session);
// Tests: empties the slot.
void reset_rtmp_slot_for_test();

// What starts a streaming thread; tests without a server replace it. Empty restores the default.
// A starter that throws leaves the slot as it was, and rtmp_start answers the failure.
using RtmpThreadStarter =
    std::function<void(shell::App&, const std::string&, RtmpTarget, std::shared_ptr<RtmpSession>)>;
void set_rtmp_thread_starter_for_test(RtmpThreadStarter starter);

}  // namespace lumenark::rtmp
