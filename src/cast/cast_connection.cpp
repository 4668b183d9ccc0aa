#include "cast/cast_connection.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "cast/cast_protocol.h"
#include "cast/cast_routes.h"
#include "cast/live_sync.h"

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A stop that cannot be delivered (a viewer that stopped reading) ends the socket after this.
constexpr auto kCloseGrace = std::chrono::seconds(5);
// How long, and how much, a refused request body is still read after its answer.
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxDrainBytes = 16 * 1024 * 1024;

class Connection : public CastConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<CastShared> shared)
      : executor_(socket.get_executor()),
        shared_(std::move(shared)),
        stream_(std::move(socket)),
        wake_(executor_),
        close_deadline_(executor_),
        pin_delay_(executor_) {
    beast::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec);
    peer_key_ = peer_.address().to_string();
  }

  ~Connection() override {
    std::lock_guard lock(shared_->connections_mutex);
    shared_->connections.erase(id_);
  }

  void start() {
    {
      std::lock_guard lock(shared_->connections_mutex);
      id_ = ++shared_->connection_seq;
      shared_->connections[id_] = weak_from_this();
    }
    // A server stopped while this connection was being accepted.
    if (shared_->stopped) stop_requested_ = true;
    auto self = shared_from_this();
    asio::co_spawn(executor_, run(self), asio::detached);
  }

  void stop() override {
    asio::post(executor_, [self = shared_from_this()] { self->on_stop(); });
  }

 private:
  enum class Phase { kNone = 0, kHttpIdle, kHttpBusy, kWebSocket };

  void on_stop() {
    if (stop_requested_) return;
    stop_requested_ = true;
    pin_delay_.cancel();  // a check waiting out its back-off must not hold the connection open
    beast::error_code ec;
    switch (phase_) {
      case Phase::kHttpIdle:
        stream_.socket().cancel(ec);
        break;
      case Phase::kHttpBusy:
      case Phase::kNone:
        break;  // closes after its answer
      case Phase::kWebSocket:
        if (forwarder_done_) {
          close_socket();
        } else {
          wake_.cancel();
          close_deadline_.expires_after(kCloseGrace);
          close_deadline_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
            if (!wait_ec) self->close_socket();
          });
        }
        break;
    }
  }

  void close_socket() {
    beast::error_code ec;
    if (ws_) {
      beast::get_lowest_layer(*ws_).socket().close(ec);
    } else {
      stream_.socket().close(ec);
    }
  }

  asio::awaitable<void> run(std::shared_ptr<Connection> self) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (!stop_requested_) {
      phase_ = Phase::kHttpIdle;
      http::request_parser<http::string_body> parser;
      parser.body_limit(protocol::kMaxMessageBytes);
      stream_.expires_after(shared_->settings->http_idle_timeout);
      co_await http::async_read(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      phase_ = Phase::kHttpBusy;
      if (ec == http::error::body_limit) {
        HttpResponse too_large = error_response(CastErrorKind::kPayloadTooLarge);
        too_large.keep_alive(false);
        stream_.expires_after(shared_->settings->http_idle_timeout);
        co_await http::async_write(stream_, too_large, asio::redirect_error(asio::use_awaitable, ec));
        co_await drain_and_close();
        co_return;
      }
      if (ec) break;
      HttpRequest request = parser.release();
      bool upgrade = false;
      HttpResponse response = co_await answer(request, upgrade);
      if (upgrade) {
        co_await run_session(std::move(request));
        co_return;
      }
      bool keep_alive = request.keep_alive() && !stop_requested_;
      response.keep_alive(keep_alive);
      stream_.expires_after(shared_->settings->http_idle_timeout);
      co_await http::async_write(stream_, response, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !keep_alive) break;
    }
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  // Closing at once with the rest of a refused body unread would reset the connection before the
  // client reads the answer; so read and drop what it still sends, for a while.
  asio::awaitable<void> drain_and_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kDrainLimit);
    std::vector<char> scratch(64 * 1024);
    std::size_t drained = 0;
    while (!ec && drained < kMaxDrainBytes) {
      drained += co_await stream_.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    }
    stream_.socket().close(ec);
  }

  asio::awaitable<HttpResponse> answer(const HttpRequest& request, bool& upgrade) {
    std::string_view raw_target(request.target().data(), request.target().size());
    Target target = split_target(raw_target);
    if (auto refused = lan_only_guard(peer_.address())) co_return std::move(*refused);
    if (auto page = connect_app_gate(request, target.path, shared_->companion_page)) co_return std::move(*page);

    RouteMatch route = match_route(target.path);
    if (route.id != RouteId::kStatic && request.method() != route.method) {
      HttpResponse refused = error_response(CastErrorKind::kMethodNotAllowed);
      refused.set(http::field::allow, http::to_string(route.method));
      co_return refused;
    }
    switch (route.id) {
      case RouteId::kWs:
        if (!websocket::is_upgrade(request)) {
          co_return error_response(CastErrorKind::kBadRequest, "Expected a WebSocket upgrade");
        }
        upgrade = true;
        co_return HttpResponse{};
      case RouteId::kRemoteVerify:
      case RouteId::kRemoteCommand: {
        auto body = json_body(request);
        if (auto* refused = std::get_if<HttpResponse>(&body)) co_return std::move(*refused);
        const Json& value = std::get<Json>(body);
        bool right = co_await guarded_pin_check(member(value, protocol::kPin));
        Json answer_body = Json::object();
        if (route.id == RouteId::kRemoteVerify) {
          answer_body[std::string(protocol::kValid)] = right;
          co_return json_response(http::status::ok, compact_json(answer_body));
        }
        if (!right) {
          answer_body[std::string(protocol::kError)] = protocol::kInvalidPin;
          co_return json_response(http::status::unauthorized, compact_json(answer_body));
        }
        relay_remote_command(*shared_, value);
        answer_body[std::string(protocol::kOk)] = true;
        co_return json_response(http::status::ok, compact_json(answer_body));
      }
      case RouteId::kSyncState:
        co_return json_response(http::status::ok, sync_state_body(*shared_));
      case RouteId::kNetworkInfo:
        co_return cast_network_info(*shared_);
      case RouteId::kHealth:
        co_return cast_health(*shared_->settings);
      case RouteId::kSermonSearch:
        co_return cast_sermon_search(target.query);
      case RouteId::kLibrarySearch:
      case RouteId::kMedia:
      case RouteId::kLiveFrame:
      case RouteId::kLiveSound:
        co_return error_response(CastErrorKind::kUnavailable);
      case RouteId::kStatic:
      case RouteId::kNone:
        break;
    }
    co_return cast_static(target.path, *shared_->settings);
  }

  // The PIN test with the per-peer back-off: the wait happens on this connection only.
  asio::awaitable<bool> guarded_pin_check(const Json* pin) {
    Clock::time_point now = Clock::now();
    Clock::time_point ready = shared_->pin_attempts.admit(peer_key_, now);
    if (ready > now) {
      if (stop_requested_) co_return false;
      pin_delay_.expires_at(ready);
      beast::error_code ec;
      co_await pin_delay_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // Cut short by a stopping server: the check is refused, not made early.
      if (ec || stop_requested_) co_return false;
    }
    bool right = check_remote_pin(*shared_, pin);
    shared_->pin_attempts.record(peer_key_, right);
    co_return right;
  }

  asio::awaitable<void> run_session(HttpRequest request) {
    phase_ = Phase::kWebSocket;
    ws_.emplace(std::move(stream_));
    beast::get_lowest_layer(*ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_->set_option(timeouts);
    ws_->read_message_max(protocol::kMaxMessageBytes);
    beast::error_code ec;
    co_await ws_->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      forwarder_done_ = true;
      co_return;
    }

    std::uint64_t session_id = ++shared_->sessions;
    ++shared_->connected;

    std::optional<std::string> snapshot;
    {
      std::lock_guard lock(shared_->state_mutex);
      snapshot = shared_->state;
    }
    if (snapshot && !stop_requested_) {
      std::string message = live_state_message(*snapshot);
      ws_->text(true);
      co_await ws_->async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, ec));
    }

    std::weak_ptr<Connection> weak = weak_from_this();
    auto receiver = shared_->tx->subscribe([weak] {
      if (auto self = weak.lock()) {
        asio::post(self->executor_, [self] { self->wake_.cancel(); });
      }
    });
    asio::co_spawn(executor_, forward(shared_from_this(), std::move(receiver), session_id), asio::detached);

    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      co_await ws_->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (!ws_->got_text() || shared_->stopped) continue;
      co_await on_viewer_text(beast::buffers_to_string(buffer.data()), session_id);
    }

    reading_done_ = true;
    wake_.cancel();
    // A write that waits on a viewer who is gone must not keep the session alive.
    if (ec != websocket::error::closed) close_socket();
    --shared_->connected;
  }

  asio::awaitable<void> on_viewer_text(std::string text, std::uint64_t session_id) {
    std::optional<Json> value = parse_json(text);
    if (!value) co_return;
    const Json* type = member(*value, protocol::kType);
    if (type == nullptr || !type->is_string()) co_return;
    const std::string& name = type->get_ref<const std::string&>();
    if (name == protocol::kUpdateState) {
      if (const Json* state = member(*value, protocol::kState)) apply_viewer_state(*shared_, session_id, *state);
    } else if (name == protocol::kRemoteCommand) {
      bool right = co_await guarded_pin_check(member(*value, protocol::kPin));
      if (right && !shared_->stopped) relay_remote_command(*shared_, *value);
    }
  }

  asio::awaitable<void> forward(std::shared_ptr<Connection> self,
                                std::unique_ptr<CastChannel::Receiver> receiver, std::uint64_t session_id) {
    beast::error_code ec;
    std::uint64_t skipped = 0;
    while (!reading_done_) {
      if (stop_requested_) {
        co_await ws_->async_close(websocket::close_reason(cast_error_codes(CastErrorKind::kGoingAway).close_code),
                                  asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      CastMessage message;
      if (receiver->try_receive(message, skipped)) {
        if (message.origin == session_id) continue;
        ws_->text(true);
        co_await ws_->async_write(asio::buffer(*message.text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        continue;
      }
      wake_.expires_at(Clock::time_point::max());
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    forwarder_done_ = true;
  }

  // Everything below is touched only on executor_ (the connection's strand).
  asio::any_io_executor executor_;
  std::shared_ptr<CastShared> shared_;
  beast::tcp_stream stream_;
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
  asio::steady_timer wake_;
  asio::steady_timer close_deadline_;
  asio::steady_timer pin_delay_;  // the back-off wait of the PIN check in progress, if any
  tcp::endpoint peer_;
  std::string peer_key_;
  std::uint64_t id_ = 0;
  Phase phase_ = Phase::kNone;
  bool stop_requested_ = false;
  bool reading_done_ = false;
  bool forwarder_done_ = false;
};

}  // namespace

void serve_cast_connection(tcp::socket socket, std::shared_ptr<CastShared> shared) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  std::make_shared<Connection>(std::move(socket), std::move(shared))->start();
}

void stop_cast_connections(CastShared& shared) {
  std::vector<std::shared_ptr<CastConnection>> open;
  {
    std::lock_guard lock(shared.connections_mutex);
    for (auto& [id, weak] : shared.connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  for (auto& connection : open) connection->stop();
}

}  // namespace lumenark::cast
