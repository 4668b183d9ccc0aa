/*
 * Opens a TCP connection, optionally wraps it in TLS, and moves bytes between it and the protocol
 * session. rtmp_tcp_connect yields a Socket, which RtmpTransport takes over, alone or through
 * secure. The receive pump reads once, hands the bytes to the session and passes the results to
 * the send pump, which writes packets through rtmp_write_all and returns the events; rtmp_connect
 * and rtmp_publish repeat this until an event settles the answer. The socket stays blocking with
 * short time-outs, so waits come in slices between which the stop check and deadlines are looked
 * at. The transport's stop_seen_ and broken_ carry a stop or a failed write over to later calls.
 */
#include "rtmp/rtmp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/resolver.h"

namespace lumenark::rtmp {
namespace {

using Clock = std::chrono::steady_clock;

// Sorts an errno into the few kinds the callers act on; any other code stays kOther, which ends
// the connection. A socket time-out set by SO_RCVTIMEO or SO_SNDTIMEO shows up as EAGAIN, so it
// becomes kWouldBlock and not kTimedOut.
IoError errno_error(int code) {
  IoError e;
  if (code == EAGAIN || code == EWOULDBLOCK) {
    e.kind = IoError::Kind::kWouldBlock;
  } else if (code == ETIMEDOUT) {
    e.kind = IoError::Kind::kTimedOut;
  } else if (code == EINTR) {
    e.kind = IoError::Kind::kInterrupted;
  }
  e.text = std::system_category().message(code);
  return e;
}

// Takes the oldest queued error and drops the rest. The queue belongs to the thread, and
// SSL_get_error looks at it, so a leftover entry would make a later call seem to have failed.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Both kinds mean that the peer was slow, not that the socket failed: rtmp_write_all tries again,
// and the receive pump reports no events.
bool is_would_block(const IoError& e) {
  return e.kind == IoError::Kind::kWouldBlock || e.kind == IoError::Kind::kTimedOut;
}

// Counts the bytes of the current label, starting again at each dot. "a..b" fails at the second
// dot and "a.b." fails at the end, both because the label is empty.
bool valid_host_name(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label != 0;
}

// Turns "[::1]" into "::1", the form inet_pton and the look-up take; a lone bracket is left in
// place.
std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Connects `fd` to `address` within `limit`, or until `stop` answers true; answers 0 or the errno of
// the failure.
int connect_within(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit,
                   const std::function<bool()>& stop) {
  // Non-blocking mode lets connect return at once with EINPROGRESS, so the wait can be cut into
  // slices. The old flags go back before returning, because the later reads and writes count on a
  // blocking socket with time-outs.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(fd, address, length);
  int code = result == 0 ? 0 : errno;
  if (code == EINPROGRESS) {
    const auto deadline = Clock::now() + limit;
    // The answer for leaving the loop without a result: deadline passed, stop asked for, or poll
    // failed.
    code = ETIMEDOUT;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || (stop && stop())) break;
      pollfd p{fd, POLLOUT, 0};
      // Waits at most one slice, so a stop is noticed within about 100 ms; with 37 ms left it
      // waits only 37.
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kWriteSlice.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      if (ready < 0) break;
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
      // otherwise the errno, such as ECONNREFUSED.
      code = so_error;
      break;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return code;
}

}  // namespace

std::string io_error_text(IoError error) { return std::move(error.text); }

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken. Without the self check above, an
    // assignment to itself would close the descriptor it is to keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Result<Socket> rtmp_tcp_connect(const std::string& host, std::uint16_t port, const std::function<bool()>& stop) {
  const std::string address_text = host + ":" + std::to_string(port);
  // The look-up runs off this thread and is given up at the connect time-out or a stop, so a name
  // server that does not answer cannot keep a stopped stream "connecting".
  Result<std::vector<ResolvedAddress>> list =
      resolve_host(unbracketed(host), port, SOCK_STREAM, Clock::now() + kConnectTimeout, stop);
  if (!list.ok()) return fail("Could not reach " + address_text + ": " + list.message());
  // Holds the reason of the latest failed address; this first text remains when the list is empty
  // or a stop comes before the first attempt.
  std::string last = "no address";
  Socket connected;
  for (const ResolvedAddress& a : *list) {
    // Owned by this round of the loop, so a failed attempt closes its descriptor before the next
    // address is tried.
    Socket s(::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) {
      last = std::system_category().message(errno);
      continue;
    }
    // A stop during an attempt comes back from connect_within as a time-out; this check then keeps
    // the next address from being tried.
    if (stop && stop()) break;
    const int code =
        connect_within(s.fd(), reinterpret_cast<const sockaddr*>(&a.address), a.length, kConnectTimeout, stop);
    if (code != 0) {
      last = std::system_category().message(code);
      continue;
    }
    connected = std::move(s);
    break;
  }
  if (connected.fd() < 0) return fail("Could not reach " + address_text + ": " + last);
  // Failures of the options are not worth failing the connection for.
  const int one = 1;
  ::setsockopt(connected.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A read with nothing to fetch returns after 20 ms, which the receive pump treats as no events.
  timeval read_limit{0, 20000};
  ::setsockopt(connected.fd(), SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  // One slice: rtmp_write_all bounds the write as a whole and looks at the stop flag in between.
  timeval write_slice{0, static_cast<suseconds_t>(kWriteSlice.count() * 1000)};
  ::setsockopt(connected.fd(), SOL_SOCKET, SO_SNDTIMEO, &write_slice, sizeof write_slice);
  return connected;
}

// ---- TLS -----------------------------------------------------------------------------------

Result<std::shared_ptr<TlsConfig>> TlsConfig::create() {
  // The constructor is private, so make_shared cannot call it. From here the shared pointer owns
  // the context, and the failure returns below free it.
  auto config = std::shared_ptr<TlsConfig>(new TlsConfig());
  config->ctx_ = SSL_CTX_new(TLS_client_method());
  if (config->ctx_ == nullptr) return fail(openssl_error_text());
  if (SSL_CTX_set_default_verify_paths(config->ctx_) != 1) return fail(openssl_error_text());
  // Makes the handshake fail when the certificate is rejected; a client would otherwise carry on
  // with it.
  SSL_CTX_set_verify(config->ctx_, SSL_VERIFY_PEER, nullptr);
  return config;
}

TlsConfig::~TlsConfig() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

Result<TlsServerName> tls_server_name(const std::string& host) {
  const std::string name = unbracketed(host);
  in6_addr v6{};
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, name.c_str(), &v6) == 1)
    return TlsServerName{name, true};
  // Checks the host as given, not the unbracketed form: "[::1]" has already passed as an address,
  // while "[example.com]" fails on its bracket.
  if (!valid_host_name(host)) return fail(host + " is not a valid server name");
  return TlsServerName{host, false};
}

RtmpTransport::RtmpTransport(Socket socket) : socket_(std::move(socket)) {}

RtmpTransport::RtmpTransport(RtmpTransport&& other) noexcept
    : socket_(std::move(other.socket_)),
      ssl_(other.ssl_),
      stop_check_(std::move(other.stop_check_)),
      write_waiting_(std::move(other.write_waiting_)),
      stop_seen_(other.stop_seen_),
      broken_(other.broken_) {
  // Only one of the two objects may free the TLS state. The moved-from socket already holds -1, so
  // the other destructor does not touch the connection.
  other.ssl_ = nullptr;
}

RtmpTransport::~RtmpTransport() {
  // SSL_free leaves the descriptor open, as SSL_set_fd does not hand over ownership. The socket
  // member closes it after this body, so the linger option set below is in force by then.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (broken_ && socket_.fd() >= 0) {
    // A connection given up in the middle of a write is reset, not closed: the data still queued
    // for a server that stopped reading is dropped at once, and the server learns the stream ended.
    const linger reset{1, 0};
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
}

Result<RtmpTransport> RtmpTransport::secure(Socket socket, const TlsConfig& config, const TlsServerName& name) {
  SSL* ssl = SSL_new(config.context());
  if (ssl == nullptr) return fail(openssl_error_text());
  // Takes the socket and the TLS state before anything else can fail, so each error return below
  // releases both.
  RtmpTransport transport(std::move(socket));
  transport.ssl_ = ssl;
  // A repeated write may then come from a different buffer address, as long as the bytes are the
  // same.
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool named = false;
  if (name.is_ip) {
    // An address is checked as an address and gets no server name.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.text.c_str()) == 1;
  } else {
    // The first call sends the name to the server, which may choose its certificate by it; the
    // second makes verification compare the certificate with that name. Both are needed.
    named = SSL_set_tlsext_host_name(ssl, name.text.c_str()) == 1 && SSL_set1_host(ssl, name.text.c_str()) == 1;
  }
  if (!named || SSL_set_fd(ssl, transport.socket_.fd()) != 1) return fail(openssl_error_text());
  // Nothing is sent yet: this only fixes the client role, so that the first SSL_read or SSL_write
  // starts the handshake.
  SSL_set_connect_state(ssl);
  return transport;
}

namespace {

// Must run right after the failed call on the same thread, with errno saved before anything else
// could change it.
IoError tls_io_error(SSL* ssl, int result, int saved_errno) {
  const int code = SSL_get_error(ssl, result);
  IoError e;
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    e.kind = IoError::Kind::kWouldBlock;
    e.text = "the secure connection is waiting for data";
    return e;
  }
  if (code == SSL_ERROR_SYSCALL) {
    ERR_clear_error();
    // With errno at 0 the peer ended the TCP stream without a TLS close, which is reported as an
    // ordinary close.
    if (saved_errno != 0) return errno_error(saved_errno);
    e.text = kServerClosed;
    return e;
  }
  if (code == SSL_ERROR_ZERO_RETURN) {
    e.text = kServerClosed;
    return e;
  }
  // Looked at before the general text, so a rejected certificate gives its own reason instead of a
  // bare handshake error.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    e.text = std::string("The server's certificate was not accepted: ") + X509_verify_cert_error_string(verify);
    return e;
  }
  e.text = "Secure connection error: " + openssl_error_text();
  return e;
}

}  // namespace

bool RtmpTransport::has_input() {
  // Decrypted bytes have already left the socket, so poll alone would miss them.
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
  pollfd p{socket_.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Gives 0 when the server closed, for TCP and TLS alike; `error` is filled only on failure.
Result<std::size_t> RtmpTransport::read(std::uint8_t* buffer, std::size_t length, IoError& error) {
  if (ssl_ == nullptr) {
    const ssize_t n = ::recv(socket_.fd(), buffer, length, 0);
    if (n < 0) {
      error = errno_error(errno);
      return fail(error.text);
    }
    return static_cast<std::size_t>(n);
  }
  // SSL_read need not set errno, and a stale value would make a plain close look like a socket
  // error below.
  errno = 0;
  const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
  if (n > 0) return static_cast<std::size_t>(n);
  const int saved = errno;
  const int code = SSL_get_error(ssl_, n);
  if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && saved == 0)) {
    ERR_clear_error();
    return std::size_t{0};
  }
  error = tls_io_error(ssl_, n, saved);
  return fail(error.text);
}

Result<std::size_t> RtmpTransport::write(std::span<const std::uint8_t> bytes, IoError& error) {
  if (ssl_ == nullptr) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a signal
    // that would end the process.
    const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      error = errno_error(errno);
      return fail(error.text);
    }
    return static_cast<std::size_t>(n);
  }
  // SSL_write has no defined result for zero bytes.
  if (bytes.empty()) return std::size_t{0};
  // While the TLS handshake is still running a write waits for the server's answers (read under
  // the 20 ms read time-out); like a socket without room, that is "would block", and
  // rtmp_write_all calls again with the same bytes, as the TLS library asks.
  errno = 0;
  const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
  if (n > 0) return static_cast<std::size_t>(n);
  const int saved = errno;
  error = tls_io_error(ssl_, n, saved);
  return fail(error.text);
}

bool RtmpTransport::stop_requested() {
  // Once seen, a stop holds: the check is not asked again, and the first moment is kept, so the
  // grace period cannot be extended by later calls.
  if (stop_seen_) return true;
  if (!stop_check_ || !stop_check_()) return false;
  stop_seen_ = Clock::now();
  return true;
}

// ---- Pumps and waits -----------------------------------------------------------------------

std::optional<IoError> rtmp_write_all(RtmpTransport& transport, std::span<const std::uint8_t> bytes,
                                      Clock::duration* write_time) {
  const IoError timed_out{IoError::Kind::kTimedOut, std::system_category().message(ETIMEDOUT)};
  // An earlier write may have ended inside a packet, and more bytes would be read as the rest of
  // it.
  if (transport.broken_) return timed_out;
  // The limit holds for the write as a whole: a server that takes a little now and then, so that
  // each send makes some progress, is found out as surely as one that takes nothing.
  const auto deadline = Clock::now() + kWriteLimit;
  while (!bytes.empty()) {
    // Looked at before each send: with a stop seen at 3.00 s, the first round from 3.25 s on gives
    // up, even if most of kWriteLimit is left.
    if (transport.stop_seen_ && Clock::now() >= *transport.stop_seen_ + kStopGrace) {
      transport.broken_ = true;
      return timed_out;
    }
    IoError error;
    const auto began = Clock::now();
    Result<std::size_t> n = transport.write(bytes, error);
    const auto now = Clock::now();
    // Failed slices count too, so time spent blocked shows up in the caller's total.
    if (write_time != nullptr) *write_time += now - began;
    if (!n.ok()) {
      if (error.kind == IoError::Kind::kInterrupted) continue;
      if (!is_would_block(error)) {
        transport.broken_ = true;
        return error;
      }
    } else if (*n == 0) {
      transport.broken_ = true;
      return IoError{IoError::Kind::kWriteZero, kWriteZero};
    } else {
      bytes = bytes.subspan(*n);
      // Leaves before the deadline test, so a write whose last bytes went out late still succeeds.
      if (bytes.empty()) break;
    }
    // Waiting for room: within the limit, and only briefly once a stop was asked for.
    if (now >= deadline) {
      transport.broken_ = true;
      return timed_out;
    }
    (void)transport.stop_requested();
    if (transport.write_waiting_) transport.write_waiting_();
  }
  return std::nullopt;
}

// Writes the packets in the session's order and gathers the events. If a write fails, the events
// gathered so far are dropped and only the error is returned.
PumpResult rtmp_send_pump(RtmpConnection& c, std::vector<SessionResult> results) {
  std::vector<RtmpEvent> events;
  for (SessionResult& result : results) {
    if (auto* packet = std::get_if<OutboundPacket>(&result)) {
      if (std::optional<IoError> error = rtmp_write_all(c.transport, packet->bytes, &c.write_time)) {
        if (is_would_block(*error)) return fail(kStoppedTakingData);
        return fail(io_error_text(std::move(*error)));
      }
    } else if (auto* event = std::get_if<RtmpEvent>(&result)) {
      events.push_back(std::move(*event));
    }
  }
  return events;
}

PumpResult rtmp_receive_pump(RtmpConnection& c) {
  IoError error;
  Result<std::size_t> n = c.transport.read(c.read_buffer.data(), c.read_buffer.size(), error);
  if (!n.ok()) {
    // An empty list is a success: nothing arrived within the read time-out, and the caller may
    // simply ask again.
    if (is_would_block(error)) return std::vector<RtmpEvent>{};
    return fail(io_error_text(std::move(error)));
  }
  if (*n == 0) return fail(kServerClosed);
  auto results = c.session.handle_input(std::span<const std::uint8_t>(c.read_buffer.data(), *n));
  if (!results.ok()) return results.error();
  return rtmp_send_pump(c, std::move(*results));
}

RtmpFailure rtmp_publish_refusal_text(const std::string& code) {
  std::string lowered = code;
  for (char& ch : lowered)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // A name still in use may come free, so "NetStream.Publish.BadName" or a code containing
  // "already" in either case is worth another try. Any other code, such as
  // "NetStream.Publish.Denied", is marked permanent.
  const bool retry = code.find("BadName") != std::string::npos || lowered.find("already") != std::string::npos;
  return RtmpFailure{!retry, kRefusedPublish + code};
}

namespace {

// Pumps until `on_event` decides. Its outer optional, when empty, means keep waiting; when set,
// the inner one is the result, empty for success. Events after the deciding one in the same batch
// are dropped.
template <typename OnEvent>
std::optional<RtmpFailure> wait_for_answer(RtmpConnection& c, const char* never_answered, OnEvent on_event) {
  const auto deadline = Clock::now() + std::chrono::seconds(12);
  while (Clock::now() < deadline) {
    if (c.transport.stop_requested()) return RtmpFailure{false, kStopped};
    PumpResult events = rtmp_receive_pump(c);
    // Transport and session errors are not permanent, unlike a refusal that the server spelled
    // out.
    if (!events.ok()) return RtmpFailure{false, events.message()};
    for (RtmpEvent& event : *events) {
      std::optional<std::optional<RtmpFailure>> outcome = on_event(event);
      if (outcome) return *outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return RtmpFailure{false, never_answered};
}

}  // namespace

std::optional<RtmpFailure> rtmp_connect(RtmpConnection& c) {
  return wait_for_answer(c, kNoConnectAnswer, [](RtmpEvent& event) -> std::optional<std::optional<RtmpFailure>> {
    // An outer value holding an empty inner one: the wait ends with success. Returning nullopt
    // here would keep waiting.
    if (std::holds_alternative<ConnectionAccepted>(event)) return std::optional<RtmpFailure>{};
    if (auto* rejected = std::get_if<ConnectionRejected>(&event))
      return std::optional<RtmpFailure>{RtmpFailure{true, kRefusedConnection + rejected->description}};
    return std::nullopt;
  });
}

std::optional<RtmpFailure> rtmp_publish(RtmpConnection& c) {
  return wait_for_answer(c, kNoPublishAnswer, [](RtmpEvent& event) -> std::optional<std::optional<RtmpFailure>> {
    if (std::holds_alternative<PublishAccepted>(event)) return std::optional<RtmpFailure>{};
    // Only PublishAccepted counts as success, so a status code arriving during this wait is taken
    // as a refusal.
    if (auto* status = std::get_if<StatusCode>(&event))
      return std::optional<RtmpFailure>{rtmp_publish_refusal_text(status->code)};
    if (auto* command = std::get_if<UnhandledCommand>(&event)) {
      for (const Amf0Value& value : command->values) {
        // A refusal can also come as a command the session did not interpret. Its values are
        // searched for the first object with a string "code"; without one the wait goes on.
        if (!value.is_object() || value.properties.empty()) continue;
        const Amf0Value* code = value.find("code");
        if (code != nullptr && code->type == Amf0Value::Type::kString)
          return std::optional<RtmpFailure>{rtmp_publish_refusal_text(code->string)};
      }
    }
    return std::nullopt;
  });
}

}  // namespace lumenark::rtmp
