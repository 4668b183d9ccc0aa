/*
 * Drives a server from the test's thread with blocking calls built on asynchronous ones. The HTTP
 * and WebSocket clients each own an io_context: they start one operation, then run_until() turns
 * the context until the handler has set its flag or the limit closes the socket. The raw client
 * does the same job with poll() and a deadline, on a plain descriptor. Failures show in the result
 * (status 0, false, nothing), not as exceptions from the network operations. The port block keeps
 * ports taken by listening on them.
 */
#include "cast/testing/cast_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>

namespace lumenark::cast::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kLimit = std::chrono::seconds(20);

// Runs the io_context until `done` or the limit; on the limit closes `socket` so the operation ends.
void run_until(asio::io_context& io, const bool& done, tcp::socket& socket, std::chrono::seconds limit) {
  // A context that has run out of work stays stopped, and run_for() would return at once without
  // this.
  io.restart();
  io.run_for(limit);
  if (!done) {
    beast::error_code ignored;
    // Closing makes the pending operation finish with an error, and the run() below lets its
    // handler execute now. The handler refers to the caller's local variables, so it must not be
    // left queued after the caller returns. The caller then usually finds `done` set and an error
    // in its code.
    socket.close(ignored);
    io.restart();
    io.run();
  }
}

beast::error_code connect_socket(asio::io_context& io, tcp::socket& socket, const std::string& host,
                                 std::uint16_t port, const std::string& source, int receive_buffer_bytes) {
  beast::error_code ec;
  socket.open(tcp::v4(), ec);
  if (ec) return ec;
  // Before connecting, because TCP settles the window scale in the handshake.
  if (receive_buffer_bytes > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes), ec);
  // Port 0 lets the system choose the local port; only the address is fixed.
  if (!source.empty()) socket.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
  if (ec) return ec;
  bool done = false;
  socket.async_connect(tcp::endpoint(asio::ip::make_address(host), port), [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  run_until(io, done, socket, kLimit);
  return done ? ec : beast::error_code(asio::error::timed_out);
}

std::string lower(std::string text) {
  // Taken as unsigned char because tolower() is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

HttpReply http_call(std::uint16_t port, const HttpCall& call) {
  asio::io_context io;
  tcp::socket socket(io);
  HttpReply reply;
  if (connect_socket(io, socket, call.host, port, call.source, 0)) return reply;

  http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
  request.set(http::field::host, call.host);
  // set() replaces a field of the same name, so a test can override the Host given above.
  for (const auto& [name, value] : call.headers) request.set(name, value);
  request.body() = call.body;
  // Adds the Content-Length. An empty POST still gets one, of 0, while an empty GET goes out
  // without.
  if (!call.body.empty() || call.method == "POST") request.prepare_payload();

  bool done = false;
  beast::error_code ec;
  http::async_write(socket, request, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  run_until(io, done, socket, call.limit);
  if (!done || ec) return reply;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raised to 64 MiB, as Beast's default would fail the read of a larger body.
  parser.body_limit(64 * 1024 * 1024);
  done = false;
  http::async_read(socket, buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  // The limit starts afresh here: sending and reading may each take `call.limit`, after up to
  // kLimit for connecting.
  run_until(io, done, socket, call.limit);
  if (!done || ec) return reply;
  auto response = parser.release();
  reply.status = response.result_int();
  for (const auto& field : response) {
    // When a field is repeated, the last value stays.
    reply.headers[lower(std::string(field.name_string()))] = std::string(field.value());
  }
  reply.body = response.body();
  return reply;
}

HttpReply http_get(std::uint16_t port, const std::string& target) {
  HttpCall call;
  call.target = target;
  return http_call(port, call);
}

HttpReply http_post_json(std::uint16_t port, const std::string& target, const std::string& body,
                         const std::string& source) {
  HttpCall call;
  call.method = "POST";
  call.target = target;
  call.headers["Content-Type"] = "application/json";
  call.body = body;
  call.source = source;
  return http_call(port, call);
}

WsClient::WsClient(std::uint16_t port, std::string source, int receive_buffer_bytes, std::string path)
    : ws_(io_) {
  if (connect_socket(io_, ws_.next_layer(), "127.0.0.1", port, source, receive_buffer_bytes)) return;
  // Must come before the handshake, since the decorator edits the upgrade request itself.
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set(http::field::user_agent, kConnectAgent); }));
  // 0 lifts Beast's limit on message size.
  ws_.read_message_max(0);
  beast::error_code ec = run([&](auto handler) { ws_.async_handshake("127.0.0.1:" + std::to_string(port), path, handler); }, kLimit);
  connected_ = !ec;
}

template <typename Start>
beast::error_code WsClient::run(Start start, std::chrono::seconds limit) {
  bool done = false;
  beast::error_code result;
  // Takes further arguments and ignores them, so one handler serves handshake and close (error
  // only) as well as read and write (error and byte count).
  start([&](beast::error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  run_until(io_, done, ws_.next_layer(), limit);
  return done ? result : beast::error_code(asio::error::timed_out);
}

bool WsClient::send(const std::string& text) {
  if (!connected_) return false;
  ws_.text(true);
  return !run([&](auto handler) { ws_.async_write(asio::buffer(text), handler); }, kLimit);
}

std::optional<std::string> WsClient::read(std::chrono::seconds limit) {
  if (!connected_) return std::nullopt;
  buffer_.clear();
  beast::error_code ec = run([&](auto handler) { ws_.async_read(buffer_, handler); }, limit);
  // Any failure ends this client for good, a timeout included, because run_until() has closed the
  // socket by then. The close code is stored only when the peer ended the session with a close
  // frame; otherwise it keeps its earlier value, 0 at first.
  if (ec) {
    if (ec == websocket::error::closed) close_code_ = ws_.reason().code;
    connected_ = false;
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer_.data());
}

void WsClient::close() {
  if (!connected_) return;
  (void)run([&](auto handler) { ws_.async_close(websocket::close_code::normal, handler); }, kLimit);
  connected_ = false;
}

RawClient::RawClient(std::uint16_t port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!source.empty() && (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
                          ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)) {
    ::close(fd);
    return;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return;
  }
  // Stored only once connected, so connected() can go by the descriptor alone; the failing paths
  // above close theirs themselves.
  fd_ = fd;
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would kill the test program.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

std::string RawClient::read(std::chrono::milliseconds limit, const std::string& until) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fd_ >= 0) {
    // Searches everything received so far, so a marker split over two chunks is found. The result
    // may run on past the marker.
    if (!until.empty() && got.find(until) != std::string::npos) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

bool RawClient::closed_by_server(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // 0 is the end of the stream and an error such as a reset counts as closed too; EINTR and
    // EAGAIN say nothing about the peer, so the wait goes on.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return false;
}

bool RawClient::upgrade() {
  const std::string request = std::string("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: ") + kConnectAgent +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!send(request)) return false;
  const std::string answer = read(std::chrono::seconds(10), "\r\n\r\n");
  // Only the status line is checked, not the accept key in the answer.
  return answer.rfind("HTTP/1.1 101", 0) == 0;
}

std::string ws_client_frame(int opcode, const std::string& payload, bool fin) {
  std::string frame;
  // The top bit marks the final fragment and the opcode fills the low bits: a final text frame
  // (opcode 1) starts with 0x81.
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  // The length takes the shortest of three forms, with 0x80 as the mask bit. 5 bytes give 0x85;
  // 200 bytes give 0xFE 0x00 0xC8; 70000 bytes give 0xFF and eight bytes, high byte first, ending
  // in 0x01 0x11 0x70.
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  // The mask repeats every four bytes: "Hi" (0x48 0x69) goes out as 0x5A 0x5D.
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

PortBlock::PortBlock(int count) {
  std::random_device seed;
  std::mt19937 pick(seed());
  // Keeps the whole block under 32000: with 10 ports the highest start is 31990, the last port
  // 31999.
  std::uniform_int_distribution<int> start(20000, 32000 - count);
  for (int attempt = 0; attempt < 200 && first_ == 0; ++attempt) {
    auto base = static_cast<std::uint16_t>(start(pick));
    bool all = true;
    // Stops at the first port that is taken; the ones already held are let go below before another
    // start is tried. After 200 failed tries first_ stays 0.
    for (int i = 0; i < count && all; ++i) all = hold(static_cast<std::uint16_t>(base + i));
    if (all) {
      first_ = base;
    } else {
      release_all();
    }
  }
}

bool PortBlock::hold(std::uint16_t port) {
  if (held_.count(port) != 0) return true;
  auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(io_);
  boost::system::error_code ec;
  acceptor->open(boost::asio::ip::tcp::v4(), ec);
  if (!ec) acceptor->set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind({boost::asio::ip::address_v4::any(), port}, ec);
  // Listening is what claims the port: with reuse_address, Linux lets several sockets bind one
  // port while none of them listens.
  if (!ec) acceptor->listen(1, ec);
  if (ec) return false;
  held_.emplace(port, std::move(acceptor));
  return true;
}

// Destroying the acceptor closes its socket; a port not held is ignored.
void PortBlock::release(std::uint16_t port) { held_.erase(port); }

void PortBlock::release_all() { held_.clear(); }

}  // namespace lumenark::cast::testing
