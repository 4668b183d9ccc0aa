#include "visca/visca.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <unordered_map>

#include "base/resolver.h"
#include "visca/reply_watch.h"

namespace lumenark::visca {
namespace {

using Clock = ViscaClock;

constexpr std::chrono::milliseconds kShortTurn{50};
constexpr std::uint8_t kReset[] = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
const std::vector<std::uint8_t> kPowerInquiry = {0x81, 0x09, 0x04, 0x00, 0xFF};

std::uint8_t r(float x) { return static_cast<std::uint8_t>(std::round(x)); }

std::uint8_t lens_code(float speed, std::uint8_t positive, std::uint8_t negative) {
  if (speed == 0) return 0x00;
  const std::uint8_t p = r(std::min(std::fabs(speed), 1.0f) * 7.0f);
  return static_cast<std::uint8_t>((speed > 0 ? positive : negative) + p);
}

std::uint8_t preset_byte(std::int32_t preset) { return static_cast<std::uint8_t>(std::clamp(preset, 0, 127)); }

struct SessionMap {
  std::mutex mutex;
  std::unordered_map<Target, std::shared_ptr<ViscaSession>, TargetHash> sessions;
};

SessionMap& visca_sessions() {
  static SessionMap* map = new SessionMap();  // lives to the process end, past detached work
  return *map;
}

// Milliseconds left before `deadline`, rounded up, for poll; 0 when it has passed.
int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

// One call's hold on a session: refused when the session cannot be locked before the call's
// deadline, or within kShortTurn while the camera already has kMaxCallsPerCamera calls in hand.
class SessionTurn {
 public:
  SessionTurn(ViscaSession& session, Clock::time_point deadline) : session_(session) {
    // Past the cap a call only gets a turn the session can give almost at once: a camera that
    // answers keeps every turn short, one that does not keeps only the capped calls waiting.
    if (session_.callers.fetch_add(1) >= kMaxCallsPerCamera) {
      locked_ = session_.mutex.try_lock_until(std::min(deadline, Clock::now() + kShortTurn));
    } else {
      locked_ = session_.mutex.try_lock_until(deadline);
    }
  }
  ~SessionTurn() {
    release();
    session_.callers.fetch_sub(1);
  }
  SessionTurn(const SessionTurn&) = delete;
  SessionTurn& operator=(const SessionTurn&) = delete;

  bool locked() const { return locked_; }
  void release() {
    if (locked_) session_.mutex.unlock();
    locked_ = false;
  }

 private:
  ViscaSession& session_;
  bool locked_ = false;
};

Error reach_error(int code) {
  return fail("Can't reach the camera: " + (code == ETIMEDOUT ? std::string("connection timed out") : os_error_text(code)));
}

// A TCP connect bounded by kConnectTimeout and `deadline`. Answers the fd or errno.
int connect_tcp(const ResolvedAddress& address, Clock::time_point deadline, int& error) {
  int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, ms_until(std::min(Clock::now() + kConnectTimeout, deadline)));
    if (rc == 0) {
      error = ETIMEDOUT;
    } else if (rc < 0) {
      error = errno;
    } else {
      socklen_t length = sizeof(error);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    rc = error == 0 ? 0 : -1;
  } else if (rc != 0) {
    error = errno;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));  // a failure only costs latency
  return fd;
}

int bind_udp(int family, int& error) {
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  sockaddr_storage any{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&any);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&any);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof(sockaddr_in);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), length) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::uint8_t> with_header(std::uint32_t sequence, bool inquiry, const std::vector<std::uint8_t>& payload) {
  const auto length = static_cast<std::uint16_t>(payload.size());
  std::vector<std::uint8_t> message = {0x01,
                                       static_cast<std::uint8_t>(inquiry ? 0x10 : 0x00),
                                       static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length),
                                       static_cast<std::uint8_t>(sequence >> 24),
                                       static_cast<std::uint8_t>(sequence >> 16),
                                       static_cast<std::uint8_t>(sequence >> 8),
                                       static_cast<std::uint8_t>(sequence)};
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

std::atomic<std::uint64_t> next_socket_id{1};

}  // namespace

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

ViscaSocket::ViscaSocket(int fd, bool tcp, const sockaddr_storage& camera, socklen_t camera_length)
    : fd_(fd), tcp_(tcp), id_(next_socket_id.fetch_add(1)), camera_(camera), camera_length_(camera_length) {}

ViscaSocket::~ViscaSocket() { ::close(fd_); }

Status ViscaSocket::send(const std::vector<std::uint8_t>& message, Clock::time_point deadline) const {
  // Never a blocking write: a camera that stops reading fills the socket, and a blocked write would
  // hold the session, and the pool thread, for as long as the camera keeps the connection.
  const Clock::time_point give_up = std::min(Clock::now() + kSendTimeout, deadline);
  std::size_t sent = 0;
  for (;;) {
    const ssize_t n = tcp_ ? ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                           : ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&camera_), camera_length_);
    if (n >= 0) {
      if (!tcp_) return ok_status();
      sent += static_cast<std::size_t>(n);
      if (sent == message.size()) return ok_status();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error_text(errno));
    const int wait_ms = ms_until(give_up);
    if (wait_ms == 0) return fail(os_error_text(ETIMEDOUT));
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) return fail(os_error_text(errno));
  }
}

std::vector<std::uint8_t> visca_command_bytes(const PtzMove& move) {
  struct Bytes {
    std::vector<std::uint8_t> operator()(const PanTilt& m) const {
      const std::uint8_t vv = r(std::min(std::fabs(m.pan), 1.0f) * 23.0f + 1.0f);
      const std::uint8_t ww = r(std::min(std::fabs(m.tilt), 1.0f) * 19.0f + 1.0f);
      const std::uint8_t pp = m.pan > 0 ? 0x02 : m.pan < 0 ? 0x01 : 0x03;
      const std::uint8_t tt = m.tilt > 0 ? 0x01 : m.tilt < 0 ? 0x02 : 0x03;
      return {0x81, 0x01, 0x06, 0x01, vv, ww, pp, tt, 0xFF};
    }
    std::vector<std::uint8_t> operator()(const Zoom& m) const {
      return {0x81, 0x01, 0x04, 0x07, lens_code(m.speed, 0x20, 0x30), 0xFF};
    }
    // Focus pairs the signs the other way round from zoom: near is 3p, far 2p.
    std::vector<std::uint8_t> operator()(const Focus& m) const {
      return {0x81, 0x01, 0x04, 0x08, lens_code(m.speed, 0x30, 0x20), 0xFF};
    }
    std::vector<std::uint8_t> operator()(const AutoFocus&) const { return {0x81, 0x01, 0x04, 0x38, 0x02, 0xFF}; }
    std::vector<std::uint8_t> operator()(const Recall& m) const {
      return {0x81, 0x01, 0x04, 0x3F, 0x02, preset_byte(m.preset), 0xFF};
    }
    std::vector<std::uint8_t> operator()(const Store& m) const {
      return {0x81, 0x01, 0x04, 0x3F, 0x01, preset_byte(m.preset), 0xFF};
    }
  };
  return std::visit(Bytes{}, move.order);
}

std::shared_ptr<ViscaSession> visca_session_for(const Target& target) {
  SessionMap& map = visca_sessions();
  std::lock_guard lock(map.mutex);
  std::shared_ptr<ViscaSession>& session = map.sessions[target];
  if (!session) session = std::make_shared<ViscaSession>();
  return session;
}

Status visca_connect(ViscaSession& session, const Target& target, Clock::time_point deadline) {
  if (session.socket && session.socket->id() == session.ended_socket.load()) session.socket.reset();
  if (session.socket) return ok_status();
  if (session.last_failure && Clock::now() - *session.last_failure < kCoolDown) return fail(std::string(kNotAnswering));
  // A call whose time went on waiting for the camera's session does not start a connect it cannot
  // finish, nor blames the camera for it.
  if (Clock::now() >= deadline) return fail(std::string(kNotAnswering));

  const bool tcp = target.protocol == ViscaProtocol::kTcp;
  // A look-up that outlasts the call's deadline is one that failed; it goes on off the pool.
  Result<std::vector<ResolvedAddress>> found = resolve_host(target.host, target.port, tcp ? SOCK_STREAM : SOCK_DGRAM, deadline);
  if (!found.ok() || found->empty()) return fail(target.host + " isn't an address Lumenark can find");
  const ResolvedAddress& first = found->front();  // only the first answer is tried

  int error = 0;
  const int fd = tcp ? connect_tcp(first, deadline, error) : bind_udp(first.family, error);
  if (fd < 0) {
    session.last_failure = Clock::now();
    return reach_error(error);
  }
  session.socket = std::make_unique<ViscaSocket>(fd, tcp, first.address, first.length);
  session.last_failure.reset();
  if (target.protocol == ViscaProtocol::kSony) {
    (void)session.socket->send(std::vector<std::uint8_t>(std::begin(kReset), std::end(kReset)), deadline);  // best effort
    session.sequence = 0;
  }
  return ok_status();
}

Status visca_send(ViscaSession& session, const Target& target, const std::vector<std::uint8_t>& payload,
                  bool inquiry, Clock::time_point deadline) {
  LUMENARK_RETURN_IF_ERROR(visca_connect(session, target, deadline));
  std::vector<std::uint8_t> message = payload;
  if (target.protocol == ViscaProtocol::kSony) message = with_header(++session.sequence, inquiry, payload);
  Status first = session.socket->send(message, deadline);
  if (first.ok()) return first;
  // One fresh socket and one resend of the same message; no further attempt.
  session.socket.reset();
  LUMENARK_RETURN_IF_ERROR(visca_connect(session, target, deadline));
  if (session.socket->send(message, deadline).ok()) return ok_status();
  return fail("Couldn't send to the camera: " + first.message());
}

bool visca_move_blocking(const Target& target, const PtzMove& move) {
  const Clock::time_point deadline = Clock::now() + kLongestHold;
  std::shared_ptr<ViscaSession> session = visca_session_for(target);
  SessionTurn turn(*session, deadline);
  if (!turn.locked()) return false;
  return visca_send(*session, target, visca_command_bytes(move), false, deadline).ok();
}

void visca_probe_start(const Target& target, std::function<void(Result<bool>)> answered) {
  const Clock::time_point deadline = Clock::now() + kLongestHold;
  std::shared_ptr<ViscaSession> session = visca_session_for(target);
  // A silent camera keeps each of its probes for a whole wait; a bounded number of them per camera
  // bounds what it holds, and leaves every other camera's probes alone. A probe that finds its
  // camera's places taken has not heard it answer.
  if (session->probes.fetch_add(1) >= kMaxProbesPerCamera) {
    session->probes.fetch_sub(1);
    return answered(false);
  }
  auto finish = [session, answered = std::move(answered)](Result<bool> outcome) {
    session->probes.fetch_sub(1);
    answered(std::move(outcome));
  };
  ReplyWait wait;
  {
    SessionTurn turn(*session, deadline);
    if (!turn.locked()) return finish(fail(std::string(kNotAnswering)));
    if (Status connected = visca_connect(*session, target, deadline); !connected.ok()) return finish(connected.error());
    // Drop what earlier exchanges left waiting. Every read and write names MSG_DONTWAIT, so the
    // socket's own mode (shared with the duplicate) never decides whether a call blocks.
    std::uint8_t drain[256];
    while (::recv(session->socket->fd(), drain, sizeof(drain), MSG_DONTWAIT) > 0) {
    }
    if (Status sent = visca_send(*session, target, kPowerInquiry, true, deadline); !sent.ok()) return finish(sent.error());
    wait.fd = ::fcntl(session->socket->fd(), F_DUPFD_CLOEXEC, 0);
    if (wait.fd < 0) return finish(fail(os_error_text(errno)));
    wait.tcp = session->socket->tcp();
    wait.socket_id = session->socket->id();
  }
  // The probe's own wait, counted from its own send, whatever the call spent before it.
  wait.until = Clock::now() + kProbeWait;
  const std::uint64_t socket_id = wait.socket_id;
  wait.done = [session, socket_id, finish = std::move(finish)](ReplySeen seen) mutable {
    // The camera ended the connection (or sent an empty datagram): the next call connects afresh.
    if (seen == ReplySeen::kEnded) session->ended_socket.store(socket_id);
    finish(seen == ReplySeen::kAnswered);
  };
  watch_for_reply(std::move(wait));
}

Result<bool> visca_status_blocking(const Target& target) {
  auto promise = std::make_shared<std::promise<Result<bool>>>();
  std::future<Result<bool>> answer = promise->get_future();
  visca_probe_start(target, [promise](Result<bool> outcome) { promise->set_value(std::move(outcome)); });
  return answer.get();
}

}  // namespace lumenark::visca
