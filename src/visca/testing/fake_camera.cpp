#include "visca/testing/fake_camera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace lumenark::visca::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binding to port 0 lets the system choose a free port; this reads back which one it chose.
std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

}  // namespace

FakeCamera::FakeCamera(Options options) : options_(std::move(options)) {
  const bool tcp = options_.transport == Transport::kTcp;
  listen_fd_ = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      (tcp && ::listen(listen_fd_, 8) != 0) || ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake camera: no loopback socket");
  }
  // Must happen before a connection is made, as accepted sockets take their buffer size from the
  // listening one.
  if (tcp && !options_.reads) {
    // A small window, so a sender that keeps writing finds the connection full soon.
    const int small = 4096;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  }
  port_ = bound_port(listen_fd_);
  // Started last, because run() uses the sockets and the pipe at once.
  thread_ = std::thread([this] { run(); });
}

FakeCamera::~FakeCamera() {
  (void)!::write(wake_[1], "x", 1);
  // The byte in the pipe ends the poll, and the join must come before the closes so that the
  // thread no longer uses these descriptors.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakeCamera::run() {
  const bool tcp = options_.transport == Transport::kTcp;
  int peer = -1;
  for (;;) {
    pollfd p[3] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {peer, POLLIN, 0}};
    // With reads off, the peer is left out of the poll and its data piles up unread. Its revents
    // then keeps the 0 set above.
    if (::poll(p, peer >= 0 && options_.reads ? 3 : 2, -1) < 0) continue;
    if (p[0].revents) break;
    std::uint8_t buffer[2048];
    if (p[1].revents && tcp) {
      // A new connection replaces the old one. The continue below matters, since p[2] still
      // describes the old peer.
      if (peer >= 0) ::close(peer);
      peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      ++connections_;
      changed_.notify_all();
      continue;
    }
    if (p[1].revents) {
      sockaddr_storage from{};
      socklen_t length = sizeof(from);
      const ssize_t n = ::recvfrom(listen_fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // Only errors are skipped; an empty datagram (n = 0) is recorded as an empty message.
      if (n < 0) continue;
      {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(buffer, buffer + n);
        changed_.notify_all();
      }
      if (!options_.reply.empty()) {
        ::sendto(listen_fd_, options_.reply.data(), options_.reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
      continue;
    }
    if (peer >= 0 && p[2].revents) {
      const ssize_t n = ::recv(peer, buffer, sizeof(buffer), 0);
      // 0 means the other end closed and a negative value is an error; either way the camera waits
      // for a new connection.
      if (n <= 0) {
        ::close(peer);
        peer = -1;
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        // Over TCP an entry is whatever one recv returned, so it need not match one send.
        messages_.emplace_back(buffer, buffer + n);
        changed_.notify_all();
      }
      // The message is recorded first, and a configured reply is not sent in this case.
      if (options_.close_on_message) {
        ::close(peer);
        peer = -1;
      } else if (!options_.reply.empty()) {
        (void)::send(peer, options_.reply.data(), options_.reply.size(), MSG_NOSIGNAL);
      }
    }
  }
  if (peer >= 0) ::close(peer);
}

std::vector<std::vector<std::uint8_t>> FakeCamera::wait_for(std::size_t count) {
  std::unique_lock lock(mutex_);
  // Gives up after two seconds, so the list returned may be shorter than count; it may also be
  // longer.
  changed_.wait_for(lock, std::chrono::seconds(2), [&] { return messages_.size() >= count; });
  return messages_;
}

std::size_t FakeCamera::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t FakeCamera::wait_for_connections(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(2), [&] { return connections_ >= count; });
  return connections_;
}

FullListener::FullListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 0) != 0) {
    throw std::runtime_error("full listener: no loopback socket");
  }
  port_ = bound_port(fd_);
  sockaddr_in to = loopback(port_);
  // Connect until one is left waiting: the queue is full from then on.
  for (int i = 0; i < 16 && !full_; ++i) {
    // Non-blocking, so that connect() returns at once when the queue has no room.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(c);
    if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) continue;
    pollfd p{c, POLLOUT, 0};
    // Zero means that 200 ms passed without the connection completing, which is taken as a full
    // queue. If all 16 attempts connect, full_ is not set here.
    if (::poll(&p, 1, 200) == 0) full_ = true;
  }
}

FullListener::~FullListener() {
  // The fillers stay open until now because they are what occupies the queue.
  for (int c : fillers_) ::close(c);
  ::close(fd_);
}

}  // namespace lumenark::visca::testing
