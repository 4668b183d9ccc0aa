// VISCA camera control over the network: one session per `Target` for the life of the process (its
// socket opened on demand and kept, its VISCA-over-IP sequence), the payloads of the move orders, and
// the power-inquiry probe. Every function blocks (resolver, connect, send, wait) and runs on the
// blocking pool; any number may run at once. Lock order: the session map, then a session.
#pragma once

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
  // Writes the whole message (TCP) or sends it as one datagram to the camera (UDP).
  Status send(const std::vector<std::uint8_t>& message) const;

 private:
  int fd_;
  bool tcp_;
  sockaddr_storage camera_;
  socklen_t camera_length_;
};

struct ViscaSession {
  std::mutex mutex;
  // All guarded by `mutex`.
  std::optional<std::chrono::steady_clock::time_point> last_failure;
  std::unique_ptr<ViscaSocket> socket;
  std::uint32_t sequence = 0;
};

// The payload of an order (camera 1).
std::vector<std::uint8_t> visca_command_bytes(const PtzMove& move);

std::shared_ptr<ViscaSession> visca_session_for(const Target& target);

// REQUIRES: session.mutex held.
Status visca_connect(ViscaSession& session, const Target& target);
// REQUIRES: session.mutex held.
Status visca_send(ViscaSession& session, const Target& target, const std::vector<std::uint8_t>& payload,
                  bool inquiry);

// True when the order's message went out; false on any failure.
bool visca_move_blocking(const Target& target, const PtzMove& move);
// True when the camera answered the power inquiry (a byte 0x90) within 800 ms; an error text when it
// cannot be reached.
Result<bool> visca_status_blocking(const Target& target);
Result<bool> visca_probe(const Target& target);

// The system's text for an error code: its message, then " (os error N)".
std::string os_error_text(int code);

}  // namespace lumenark::visca
