// VISCA camera control over the network: one session per `Target` for the life of the process (its
// socket opened on demand and kept, its VISCA-over-IP sequence), the payloads of the move orders, and
// the power-inquiry probe. Every function blocks (resolver, connect, send, wait) and runs on the
// blocking pool; any number may run at once. Lock order: the session map, then a session.
//
// A camera that keeps its connection open but stops reading, or whose name takes long to look up,
// must not hold the pool: every call holds its pool thread at most kLongestHold from its start
// (the look-up, connects, sends and the wait for the session all share that deadline), and a camera
// keeps at most kMaxCallsPerCamera calls waiting for its session (the rest wait only a moment). A
// probe's wait for the answer holds no pool thread: it is the reply watch's (reply_watch.h), and
// lasts kProbeWait from the probe's own send. Each camera has at most kMaxProbesPerCamera probes in
// flight; a further probe of that camera answers false at once, so a silent camera costs only its
// own probes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
inline constexpr int kMaxProbesPerCamera = 4;

using ViscaClock = std::chrono::steady_clock;

// An open socket: a TCP stream, or a UDP socket with the camera's address. Closed once, by its owner.
class ViscaSocket {
 public:
  ViscaSocket(int fd, bool tcp, const sockaddr_storage& camera, socklen_t camera_length);
  ~ViscaSocket();
  ViscaSocket(const ViscaSocket&) = delete;
  ViscaSocket& operator=(const ViscaSocket&) = delete;

  int fd() const { return fd_; }
  bool tcp() const { return tcp_; }
  // Unique in the process, never 0.
  std::uint64_t id() const { return id_; }
  // Writes the whole message (TCP) or sends it as one datagram to the camera (UDP), giving up with
  // the time-out's text after kSendTimeout or at `deadline`, whichever comes first.
  Status send(const std::vector<std::uint8_t>& message, ViscaClock::time_point deadline) const;

 private:
  int fd_;
  bool tcp_;
  std::uint64_t id_;
  sockaddr_storage camera_;
  socklen_t camera_length_;
};

struct ViscaSession {
  std::timed_mutex mutex;
  std::atomic<int> callers{0};  // calls holding or waiting for `mutex`
  std::atomic<int> probes{0};   // probes from their start to their answer
  // The id of a socket the camera ended during a probe's wait; the next holder of `mutex` drops
  // that socket, so the watch never waits on the session's lock.
  std::atomic<std::uint64_t> ended_socket{0};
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
// The probe: sends the power inquiry on the calling (pool) thread, then leaves the wait to the
// reply watch. `answered` gets, once: true when the camera answered (a byte 0x90) within kProbeWait
// of the send, false when it did not, an error text when it cannot be reached ("The camera isn't
// answering" also when its session cannot be had in time). It is called on this thread when the
// probe ends before its wait, else on the watch's thread, and must not block. False at once,
// sending nothing, while kMaxProbesPerCamera other probes of the same camera are in flight.
void visca_probe_start(const Target& target, std::function<void(Result<bool>)> answered);
// The same, waiting for the answer on the calling thread (tests).
Result<bool> visca_status_blocking(const Target& target);

// The system's text for an error code: its message, then " (os error N)".
std::string os_error_text(int code);

}  // namespace lumenark::visca
