#include "cast/testing/cast_clients.h"

#include <algorithm>
#include <cctype>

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
  io.restart();
  io.run_for(limit);
  if (!done) {
    beast::error_code ignored;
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
  if (receive_buffer_bytes > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes), ec);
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
  for (const auto& [name, value] : call.headers) request.set(name, value);
  request.body() = call.body;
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
  parser.body_limit(64 * 1024 * 1024);
  done = false;
  http::async_read(socket, buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  run_until(io, done, socket, call.limit);
  if (!done || ec) return reply;
  auto response = parser.release();
  reply.status = response.result_int();
  for (const auto& field : response) {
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
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set(http::field::user_agent, kConnectAgent); }));
  ws_.read_message_max(0);
  beast::error_code ec = run([&](auto handler) { ws_.async_handshake("127.0.0.1:" + std::to_string(port), path, handler); }, kLimit);
  connected_ = !ec;
}

template <typename Start>
beast::error_code WsClient::run(Start start, std::chrono::seconds limit) {
  bool done = false;
  beast::error_code result;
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

}  // namespace lumenark::cast::testing
