// One connection attempt's byte transport (plain TCP or TLS over TCP) and the pumps that move bytes
// between it and the protocol session, the waits for the connect and publish answers, and the texts
// every failure shows. Everything here runs on the one streaming thread that owns the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "rtmp/rtmp_protocol.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace lumenark::rtmp {

inline constexpr char kServerClosed[] = "The server closed the connection";
inline constexpr char kStoppedTakingData[] = "The connection stopped taking data";
inline constexpr char kWriteZero[] = "failed to write whole buffer";
inline constexpr char kNoConnectAnswer[] = "The server never answered the connect request";
inline constexpr char kNoPublishAnswer[] = "The server never answered the publish request";
inline constexpr char kRefusedConnection[] = "The server refused the connection: ";
inline constexpr char kRefusedPublish[] = "The server refused to publish: ";
// A wait given up for a stop request (the stream ends stopped; the text is never shown).
inline constexpr char kStopped[] = "Stopped";

struct IoError {
  enum class Kind { kOther = 0, kWouldBlock, kTimedOut, kInterrupted, kWriteZero };
  Kind kind = Kind::kOther;
  std::string text;
};

std::string io_error_text(IoError error);

struct RtmpFailure {
  bool permanent = false;
  std::string text;
};

// A connected socket, owned; closed when dropped.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The TLS client: a configuration that checks certificates against the system's store. Owns its
// context, so it moves but never copies (a copy would free the context twice).
class TlsConfig {
 public:
  static Result<std::shared_ptr<TlsConfig>> create();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;
  TlsConfig(TlsConfig&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
  TlsConfig& operator=(TlsConfig&& other) noexcept {
    std::swap(ctx_, other.ctx_);  // ours is freed with `other`
    return *this;
  }
  ~TlsConfig();
  SSL_CTX* context() const { return ctx_; }

 private:
  TlsConfig() = default;
  SSL_CTX* ctx_ = nullptr;
};

// The name the certificate is checked against: an IP address, or a host name of letters, digits and
// hyphens in dot-separated labels of 1 to 63 bytes (253 in all).
struct TlsServerName {
  std::string text;
  bool is_ip = false;
};
Result<TlsServerName> tls_server_name(const std::string& host);

class RtmpTransport {
 public:
  // Plain TCP.
  explicit RtmpTransport(Socket socket);
  // TLS over `socket`; the handshake runs inside the first reads and writes.
  static Result<RtmpTransport> secure(Socket socket, const TlsConfig& config, const TlsServerName& name);
  RtmpTransport(RtmpTransport&& other) noexcept;
  RtmpTransport& operator=(RtmpTransport&&) = delete;
  ~RtmpTransport();

  Result<std::size_t> read(std::uint8_t* buffer, std::size_t length, IoError& error);
  // Whether a read would find something at once: bytes (TLS: decrypted ones, or a record arriving),
  // the server's close, or an error.
  bool has_input();
  // One write: the bytes the socket took, or an error ("would block" when it had no room for one
  // slice of the socket's write time-out).
  Result<std::size_t> write(std::span<const std::uint8_t> bytes, IoError& error);

  // Asked between the slices of every wait of this connection (writes, the handshake, the answers
  // to connect and publish): once it answers true, waits give up soon.
  void set_stop_check(std::function<bool()> check) { stop_check_ = std::move(check); }
  bool stop_requested();
  // Called between the slices of a write that waits for room (the live loop keeps its measures
  // current through a stall). Empty: nothing.
  void set_write_waiting(std::function<void()> waiting) { write_waiting_ = std::move(waiting); }

 private:
  friend std::optional<IoError> rtmp_write_all(RtmpTransport&, std::span<const std::uint8_t>,
                                               std::chrono::steady_clock::duration*);

  Socket socket_;
  SSL* ssl_ = nullptr;
  std::function<bool()> stop_check_;
  std::function<void()> write_waiting_;
  // When a stop was first seen: writes still waiting for room give up a short while after it.
  std::optional<std::chrono::steady_clock::time_point> stop_seen_;
  // A write gave up: the stream may be cut inside a packet, so nothing more is written, and the
  // connection is reset when it is dropped.
  bool broken_ = false;
};

struct RtmpConnection {
  RtmpConnection(RtmpTransport transport, RtmpClientSession session)
      : transport(std::move(transport)), session(std::move(session)), read_buffer(8192) {}
  RtmpTransport transport;
  RtmpClientSession session;
  std::chrono::steady_clock::duration write_time{};
  std::vector<std::uint8_t> read_buffer;
};

// The events of a pump, or its error text.
using PumpResult = Result<std::vector<RtmpEvent>>;

// The socket's own write time-out is one slice of a write's wait; the write as a whole may wait at
// most kWriteLimit (however its parts trickle out), and after a stop request only kStopGrace more.
inline constexpr std::chrono::milliseconds kWriteSlice{100};
inline constexpr std::chrono::seconds kWriteLimit{10};
inline constexpr std::chrono::milliseconds kStopGrace{250};

// Writes all of `bytes` within kWriteLimit: "timed out" when the socket took too little in time.
std::optional<IoError> rtmp_write_all(RtmpTransport& transport, std::span<const std::uint8_t> bytes,
                                      std::chrono::steady_clock::duration* write_time = nullptr);
PumpResult rtmp_receive_pump(RtmpConnection& connection);
PumpResult rtmp_send_pump(RtmpConnection& connection, std::vector<SessionResult> results);
std::optional<RtmpFailure> rtmp_connect(RtmpConnection& connection);
std::optional<RtmpFailure> rtmp_publish(RtmpConnection& connection);
RtmpFailure rtmp_publish_refusal_text(const std::string& code);

// Each address is given this long to connect; the name's look-up as a whole gets as long.
inline constexpr std::chrono::seconds kConnectTimeout{6};

// TCP: resolves `host` (one enclosing pair of brackets removed) anew and connects to the first
// address that answers within kConnectTimeout; sets no delay, the 20 ms read time-out and the
// write slice. The error text is "Could not reach {host}:{port}: {reason}". A look-up or a connect
// that is waiting gives up once `stop` answers true.
Result<Socket> rtmp_tcp_connect(const std::string& host, std::uint16_t port,
                                const std::function<bool()>& stop = {});

}  // namespace lumenark::rtmp
