// VISCA camera control over the network: one session per `Target` for the life of the process (its
// socket opened on demand and kept, its VISCA-over-IP sequence), the payloads of the move orders, and
// the power-inquiry probe. Every function blocks (resolver, connect, send, wait) and runs on the
// blocking pool; any number may run at once. Lock order: the session map, then a session.
//
// A camera that keeps its connection open but stops reading must not hold the pool: every call ends
// within kLongestHold of its start (sends, connects and the wait for the session all share that
// deadline), a camera keeps at most kMaxCallsPerCamera calls waiting for its session (the rest wait
// only a moment), and at most kMaxProbesWaiting probes wait for answers at a time (the rest answer
// false at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "base/result.h"
#include "visca/ptz_move.h"

namespace lumenark::visca {

inline constexpr std::string_view kNotAnswering = "The camera isn't answering";
inline constexpr std::chrono::milliseconds kConnectTimeout{800};
inline constexpr std::chrono::milliseconds kProbeWait{800};
inline constexpr std::chrono::seconds kCoolDown{2};
// A write or datagram that cannot be handed to the network within this is a failed send.
inline constexpr std::chrono::milliseconds kSendTimeout{800};
// No call holds its pool thread longer than this, the longest bound of camera control.
inline constexpr std::chrono::milliseconds kLongestHold{kCoolDown};
inline constexpr int kMaxCallsPerCamera = 3;
inline constexpr int kMaxProbesWaiting = 4;

using ViscaClock = std::chrono::steady_clock;

// An open socket: a TCP stream, or a UDP socket with the camera's address. Closed once, by its owner.
class ViscaSocket {
 public:
  ViscaSocket(int fd, bool tcp, const sockaddr_storage& camera, socklen_t camera_length)
      : fd_(fd), tcp_(tcp), camera_(camera), camera_length_(camera_length) {}
  ~ViscaSocket();
  ViscaSocket(const ViscaSocket&) = delete;
  ViscaSocket& operator=(const ViscaSocket&) = delete;

  int fd() const { return fd_; }
  bool tcp() const { return tcp_; }
  // Writes the whole message (TCP) or sends it as one datagram to the camera (UDP), giving up with
  // the time-out's text after kSendTimeout or at `deadline`, whichever comes first.
  Status send(const std::vector<std::uint8_t>& message, ViscaClock::time_point deadline) const;

 private:
  int fd_;
  bool tcp_;
  sockaddr_storage camera_;
  socklen_t camera_length_;
};

struct ViscaSession {
  std::timed_mutex mutex;
  std::atomic<int> callers{0};  // calls holding or waiting for `mutex`
  // All guarded by `mutex`.
  std::optional<ViscaClock::time_point> last_failure;
  std::unique_ptr<ViscaSocket> socket;
  std::uint32_t sequence = 0;
};

// The payload of an order (camera 1).
std::vector<std::uint8_t> visca_command_bytes(const PtzMove& move);

std::shared_ptr<ViscaSession> visca_session_for(const Target& target);

// Each gives up when `deadline` passes: the connect as a time-out, the send as a failed send.
// REQUIRES: session.mutex held.
Status visca_connect(ViscaSession& session, const Target& target, ViscaClock::time_point deadline);
// REQUIRES: session.mutex held.
Status visca_send(ViscaSession& session, const Target& target, const std::vector<std::uint8_t>& payload,
                  bool inquiry, ViscaClock::time_point deadline);

// True when the order's message went out; false on any failure, also when the camera's session
// cannot be had in time.
bool visca_move_blocking(const Target& target, const PtzMove& move);
// True when the camera answered the power inquiry (a byte 0x90) within 800 ms; an error text when it
// cannot be reached ("The camera isn't answering" also when its session cannot be had in time).
// False at once, sending nothing, while kMaxProbesWaiting other probes are in flight.
Result<bool> visca_status_blocking(const Target& target);
Result<bool> visca_probe(const Target& target);

// The system's text for an error code: its message, then " (os error N)".
std::string os_error_text(int code);

}  // namespace lumenark::visca
