// The RTMP streaming thread: one per session, detached. It waits for a first program picture, sets
// up the sound, then connects (TCP, TLS for rtmps, handshake, connect, publish), runs the live loop,
// and reconnects with back-off after a live connection was lost, within a 5-minute budget. It ends
// stopped, failed (never went live) or lost, and reports only through the session's status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_session.h"
#include "shell/shell.h"

namespace lumenark::rtmp {

inline constexpr char kNothingToStream[] = "Nothing to stream: the Broadcast output is not producing a picture";

// Starts the detached thread; throws std::system_error when the system cannot start one.
void start_rtmp_thread(shell::App& app, const std::string& label, RtmpTarget target,
                       std::shared_ptr<RtmpSession> session);
void rtmp_stream_thread(shell::App& app, const std::string& label, const RtmpTarget& target,
                        const std::shared_ptr<RtmpSession>& session);

// The picture size for a bit rate: 1280 x 720 below 3001 kb/s, else 1920 x 1080.
std::pair<std::uint32_t, std::uint32_t> stream_size(std::uint32_t target_kbps);
// Wait before reconnection attempt `attempt` (1 and up): 2, 4, 8, then 15 seconds.
std::chrono::milliseconds reconnect_delay(std::uint32_t attempt);

// Streaming threads that hold their token (tests wait for old threads to end).
std::uint32_t rtmp_threads_running();

// One connection attempt up to an accepted publish: the connection, or its failure.
struct AttemptOutcome {
  std::unique_ptr<RtmpConnection> connection;
  std::optional<RtmpFailure> failure;
};
// Every wait of it gives up soon once `stop` answers true.
AttemptOutcome rtmp_open_connection(const RtmpTarget& target, const std::function<bool()>& stop = {});

}  // namespace lumenark::rtmp
