// Real HTTP and WebSocket clients for cast tests, on loopback (or a test's own network namespace).
// Every operation gives up after a generous limit instead of hanging the test. One client per
// thread.
#pragma once

#include <utility>  // before Asio

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace lumenark::cast::testing {

inline constexpr const char* kConnectAgent = "LumenarkConnect/1.0 (cast tests)";

struct HttpReply {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::map<std::string, std::string> headers = {{"User-Agent", kConnectAgent}};
  std::string body;
  std::string host = "127.0.0.1";
  std::string source;  // local address to connect from; empty for any
  std::chrono::seconds limit = std::chrono::seconds(20);  // the client gives up after this
};

HttpReply http_call(std::uint16_t port, const HttpCall& call);
// GET with the companion user agent.
HttpReply http_get(std::uint16_t port, const std::string& target);
// POST of a JSON body with the companion user agent.
HttpReply http_post_json(std::uint16_t port, const std::string& target, const std::string& body,
                         const std::string& source = {});

class WsClient {
 public:
  // Connects to `path` (the cast server's /ws); `receive_buffer_bytes` > 0 makes the socket's receive
  // buffer that small.
  explicit WsClient(std::uint16_t port, std::string source = {}, int receive_buffer_bytes = 0,
                    std::string path = "/ws");
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& text);
  // The next text message, or nothing when the session ended (see close_code) or nothing came in
  // time.
  std::optional<std::string> read(std::chrono::seconds limit = std::chrono::seconds(20));
  int close_code() const { return close_code_; }
  void close();

 private:
  template <typename Start>
  boost::beast::error_code run(Start start, std::chrono::seconds limit);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
  int close_code_ = 0;
};

// A bare TCP client for what the others do not do: half-sent requests, frames written by hand,
// peers that never read. Every wait gives up after its limit.
class RawClient {
 public:
  RawClient(std::uint16_t port, const std::string& source = {});
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // What arrives within `limit`, up to the server closing the connection or `until` appearing.
  std::string read(std::chrono::milliseconds limit, const std::string& until = {});
  // True when the server closes the connection (end of stream or reset) within `limit`; what
  // arrives meanwhile is dropped.
  bool closed_by_server(std::chrono::milliseconds limit);
  // Opens a WebSocket session on /ws with the companion user agent; true on "101".
  bool upgrade();

 private:
  int fd_ = -1;
};

// `count` ports in a row that were free a moment ago, held (listening on every address, as the service
// listens) until let go. Picked below the system's ephemeral range, so tests need not share the
// service's own ports with whatever else runs on the machine.
class PortBlock {
 public:
  explicit PortBlock(int count = 10);
  PortBlock(const PortBlock&) = delete;
  PortBlock& operator=(const PortBlock&) = delete;

  bool found() const { return first_ != 0; }
  std::uint16_t first() const { return first_; }
  // True once this block holds `port`; false while someone else listens there.
  bool hold(std::uint16_t port);
  void release(std::uint16_t port);
  void release_all();

 private:
  boost::asio::io_context io_;
  std::map<std::uint16_t, std::unique_ptr<boost::asio::ip::tcp::acceptor>> held_;
  std::uint16_t first_ = 0;
};

// A client-to-server WebSocket frame (masked) of `opcode` with `payload`.
std::string ws_client_frame(int opcode, const std::string& payload, bool fin = true);

}  // namespace lumenark::cast::testing
