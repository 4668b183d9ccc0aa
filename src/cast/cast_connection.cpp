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
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>

#include "audio/audio_bus.h"
#include "cast/admission_tickets.h"
#include "cast/cast_log.h"
#include "cast/cast_protocol.h"
#include "cast/cast_routes.h"
#include "cast/live_feed.h"
#include "cast/live_sync.h"
#include "cast/pin_gate.h"
#include "cast/waiting_routes.h"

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
// Bodies are read this much at a time; the buffer gives the memory back once the request is read.
constexpr std::size_t kBodyReadBytes = 64 * 1024;
constexpr std::size_t kIdleBufferBytes = 16 * 1024;
// A shared body is handed to the socket this much at a time, each piece under the stall deadline.
constexpr std::size_t kAnswerPieceBytes = 256 * 1024;
// A sound listener's socket buffers about a third of a second of sound (48 kHz, two 16-bit
// channels), so a listener that stopped reading shows as unsent sound soon.
constexpr int kSoundSendBufferBytes = 64 * 1024;

HttpResponse head_too_large() {
  HttpResponse response{http::status::request_header_fields_too_large, 11};
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

class Connection : public CastConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<CastShared> shared, tcp::endpoint peer,
             std::unique_ptr<ConnectionTicket> ticket)
      : executor_(socket.get_executor()),
        shared_(std::move(shared)),
        ticket_(std::move(ticket)),
        stream_(std::move(socket)),
        wake_(executor_),
        close_deadline_(executor_),
        close_frame_deadline_(executor_),
        sound_deadline_(executor_),
        peer_(peer),
        peer_key_(peer_.address().to_string()),
        pin_gate_(executor_, *shared_, peer_key_, stream_),
        routes_{executor_, *shared_, pin_gate_, nullptr} {}

  ~Connection() override {
    shared_->idle.remove(id_);
    std::lock_guard lock(shared_->connections_mutex);
    shared_->connections.erase(id_);
  }

  void start() {
    {
      std::lock_guard lock(shared_->connections_mutex);
      id_ = ++shared_->connection_seq;
      shared_->connections[id_] = weak_from_this();
    }
    pin_gate_.set_owner(weak_from_this());
    // A server stopped while this connection was being accepted.
    if (shared_->stopped) {
      stop_requested_ = true;
      pin_gate_.stop();
    }
    auto self = shared_from_this();
    asio::co_spawn(executor_, run(self), asio::detached);
  }

  void stop() override {
    asio::post(executor_, [self = shared_from_this()] { self->on_stop(); });
  }

  void evict() override {
    asio::post(executor_, [self = shared_from_this()] {
      beast::error_code ec;
      if (self->waiting_idle_) self->stream_.socket().cancel(ec);
    });
  }

 private:
  enum class Phase { kNone = 0, kHttpIdle, kHttpBusy, kWebSocket };
  enum class Upgrade { kNone = 0, kViewer, kSound };

  void on_stop() {
    if (stop_requested_) return;
    stop_requested_ = true;
    pin_gate_.stop();  // a check waiting out its back-off must not hold the connection open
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
    const CastLimits& limits = shared_->settings->limits;
    const Clock::duration idle_limit = std::min(limits.keep_alive_idle, shared_->settings->http_idle_timeout);
    const Clock::duration head_limit = std::min(limits.head_time, shared_->settings->http_idle_timeout);
    while (!stop_requested_) {
      phase_ = Phase::kHttpIdle;
      if (buffer.size() == 0) {
        // Idle until the first byte of the next request: the run may close the connection to make
        // room, and does after `idle_limit`.
        waiting_idle_ = true;
        shared_->idle.add(id_, Clock::now(), weak_from_this());
        stream_.expires_after(idle_limit);
        const std::size_t got = co_await stream_.async_read_some(buffer.prepare(kIdleBufferBytes),
                                                                 asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(got);
        waiting_idle_ = false;
        shared_->idle.remove(id_);
        if (ec) break;
      }
      http::request_parser<http::string_body> parser;
      parser.body_limit(protocol::kMaxMessageBytes);
      parser.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
      stream_.expires_after(head_limit);
      co_await http::async_read_header(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      phase_ = Phase::kHttpBusy;
      if (ec == http::error::header_limit) {
        HttpResponse too_large = head_too_large();
        stream_.expires_after(shared_->settings->http_idle_timeout);
        co_await http::async_write(stream_, too_large, asio::redirect_error(asio::use_awaitable, ec));
        co_await drain_and_close();
        co_return;
      }
      AddressBudget::Share body_share;
      if (!ec && !parser.is_done()) {
        // The body counts against the run's budget, and its address's share of it, from before its
        // first byte is read until the request has been answered.
        const std::size_t expected = parser.content_length().value_or(protocol::kMaxMessageBytes);
        body_share = shared_->bodies.take(peer_key_, expected, limits.body_budget_bytes,
                                          limits.body_budget_per_address_bytes);
        if (!body_share) {
          HttpResponse busy = error_response(CastErrorKind::kUnavailable);
          busy.keep_alive(false);
          stream_.expires_after(shared_->settings->http_idle_timeout);
          co_await http::async_write(stream_, busy, asio::redirect_error(asio::use_awaitable, ec));
          co_await drain_and_close();
          co_return;
        }
        if (buffer.capacity() < kBodyReadBytes) buffer.reserve(kBodyReadBytes);
        // After its grace the body must have come at the minimum rate on average, or it is cut.
        const Clock::time_point body_start = Clock::now() + limits.body_grace;
        std::uint64_t received = 0;
        while (!ec && !parser.is_done()) {
          if (limits.body_min_bytes_per_second == 0) {
            stream_.expires_after(shared_->settings->http_idle_timeout);
          } else {
            stream_.expires_at(body_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                static_cast<double>(received) / limits.body_min_bytes_per_second)));
          }
          received += co_await http::async_read_some(stream_, buffer, parser,
                                                     asio::redirect_error(asio::use_awaitable, ec));
        }
      }
      if (ec == http::error::body_limit) {
        HttpResponse too_large = error_response(CastErrorKind::kPayloadTooLarge);
        too_large.keep_alive(false);
        stream_.expires_after(shared_->settings->http_idle_timeout);
        co_await http::async_write(stream_, too_large, asio::redirect_error(asio::use_awaitable, ec));
        co_await drain_and_close();
        co_return;
      }
      if (ec) break;
      // An idle connection keeps a small buffer only.
      if (buffer.size() == 0 && buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
      HttpRequest request = parser.release();
      Upgrade upgrade = Upgrade::kNone;
      HttpResponse response = co_await answer(request, upgrade);
      if (upgrade != Upgrade::kNone) {
        body_share = AddressBudget::Share();
        if (upgrade == Upgrade::kViewer) {
          co_await run_session(std::move(request));
        } else {
          co_await run_sound_session(std::move(request));
        }
        co_return;
      }
      if (pin_gate_.client_left()) break;
      bool keep_alive = request.keep_alive() && !stop_requested_;
      const bool head_only = request.method() == http::verb::head;
      std::shared_ptr<const std::string> shared_body = std::exchange(routes_.answer_bytes, nullptr);
      UnsentBytes::Hold unsent;  // let go before the shared body
      if (!head_only) {
        unsent = shared_body ? shared_->unsent.hold_shared(shared_body, limits.unsent_budget_bytes,
                                                           limits.large_answer_bytes)
                             : shared_->unsent.hold_copy(response.body().size(), limits.unsent_budget_bytes,
                                                         limits.large_answer_bytes);
        if (!unsent) {
          shared_body.reset();
          response = error_response(CastErrorKind::kUnavailable);
          response.set(http::field::retry_after, "5");
        }
      }
      response.keep_alive(keep_alive);
      // The headers a GET would get, Content-Length included (a shared body's is set already).
      if (head_only && !shared_body) response.prepare_payload();
      co_await write_answer(response, head_only ? nullptr : shared_body.get(), head_only, ec);
      if (ec || !keep_alive) break;
    }
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  // Writes an answer so that a client taking no byte of it for the stall limit is cut off: the head,
  // then the body (the response's own, or `shared`) a piece at a time.
  asio::awaitable<void> write_answer(HttpResponse& response, const std::string* shared, bool head_only,
                                     beast::error_code& ec) {
    const Clock::duration stall =
        std::min(shared_->settings->limits.stalled_answer, shared_->settings->http_idle_timeout);
    http::response_serializer<http::string_body> serializer(response);
    if (head_only || shared != nullptr) {
      stream_.expires_after(stall);
      co_await http::async_write_header(stream_, serializer, asio::redirect_error(asio::use_awaitable, ec));
      for (std::size_t sent = 0; !ec && !head_only && sent < shared->size();) {
        stream_.expires_after(stall);
        sent += co_await stream_.async_write_some(
            asio::buffer(shared->data() + sent, std::min(shared->size() - sent, kAnswerPieceBytes)),
            asio::redirect_error(asio::use_awaitable, ec));
      }
      co_return;
    }
    while (!ec && !serializer.is_done()) {
      stream_.expires_after(stall);
      co_await http::async_write_some(stream_, serializer, asio::redirect_error(asio::use_awaitable, ec));
    }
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

  asio::awaitable<HttpResponse> answer(const HttpRequest& request, Upgrade& upgrade) {
    std::string_view raw_target(request.target().data(), request.target().size());
    Target target = split_target(raw_target);
    if (auto refused = lan_only_guard(peer_.address())) co_return std::move(*refused);
    if (auto page = connect_app_gate(request, target.path, shared_->companion_page)) co_return std::move(*page);

    RouteMatch route = match_route(target.path);
    const bool head_of_get = request.method() == http::verb::head && route.method == http::verb::get;
    if (route.id != RouteId::kStatic && request.method() != route.method && !head_of_get) {
      HttpResponse refused = error_response(CastErrorKind::kMethodNotAllowed);
      refused.set(http::field::allow, http::to_string(route.method));
      co_return refused;
    }
    switch (route.id) {
      case RouteId::kWs:
        if (!websocket::is_upgrade(request)) {
          co_return error_response(CastErrorKind::kBadRequest, "Expected a WebSocket upgrade");
        }
        session_share_ = BudgetShare(shared_->open_sessions, 1, shared_->settings->limits.max_sessions);
        if (!session_share_) {
          note_refusal(*shared_, shared_->refused_sessions);
          co_return error_response(CastErrorKind::kUnavailable);
        }
        shared_->refused_sessions.admitted();
        upgrade = Upgrade::kViewer;
        co_return HttpResponse{};
      case RouteId::kRemoteVerify:
      case RouteId::kRemoteCommand: {
        auto body = json_body(request);
        if (auto* refused = std::get_if<HttpResponse>(&body)) co_return std::move(*refused);
        const Json& value = std::get<Json>(body);
        PinOutcome outcome = co_await pin_gate_.check(member(value, protocol::kPin), true);
        if (outcome == PinOutcome::kTooMany) co_return too_many_pin_checks();
        const bool right = outcome == PinOutcome::kRight;
        Json answer_body = Json::object();
        if (route.id == RouteId::kRemoteVerify) {
          answer_body[std::string(protocol::kValid)] = right;
          co_return json_response(http::status::ok, compact_json(answer_body));
        }
        if (!right) co_return invalid_pin();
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
        co_return co_await sermon_search_route(routes_, target.query);
      case RouteId::kMedia:
        co_return co_await media_route(routes_, target.path.substr(protocol::kMediaPrefix.size()));
      case RouteId::kLibrarySearch:
        co_return co_await library_search_route(routes_, target.query);
      case RouteId::kLiveFrame:
        co_return co_await live_frame_route(routes_, target.query);
      case RouteId::kLiveSound:
        if (!websocket::is_upgrade(request)) {
          co_return error_response(CastErrorKind::kBadRequest, "Expected a WebSocket upgrade");
        }
        sound_place_ = shared_->sound_places.take(peer_key_, 1, protocol::kMaxSoundListeners,
                                                  shared_->settings->limits.sound_places_per_address);
        if (!sound_place_) {
          note_refusal(*shared_, shared_->refused_listeners);
          co_return error_response(CastErrorKind::kUnavailable, std::string(protocol::kTooManySoundListeners));
        }
        shared_->refused_listeners.admitted();
        upgrade = Upgrade::kSound;
        co_return HttpResponse{};
      case RouteId::kStatic:
      case RouteId::kNone:
        break;
    }
    co_return cast_static(target.path, *shared_->settings);
  }

  // Turns the connection into a WebSocket with the run's limits and accepts the upgrade; false
  // when the handshake does not complete.
  asio::awaitable<bool> accept_websocket(const HttpRequest& request) {
    phase_ = Phase::kWebSocket;
    ws_.emplace(std::move(stream_));
    beast::get_lowest_layer(*ws_).expires_never();
    const CastLimits& limits = shared_->settings->limits;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    // A ping after `ping_after` of silence; nothing heard for as long again closes the session.
    timeouts.idle_timeout = 2 * std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.ping_after);
    timeouts.keep_alive_pings = true;
    ws_->set_option(timeouts);
    ws_->read_message_max(protocol::kMaxMessageBytes);
    // A viewer that sent its close frame but keeps the connection open is not waited for.
    ws_->control_callback([this, weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close || close_frame_seen_) return;
      close_frame_seen_ = true;
      close_frame_deadline_.expires_after(shared_->settings->limits.close_after_close_frame);
      close_frame_deadline_.async_wait([weak](beast::error_code wait_ec) {
        if (auto self = weak.lock(); self && !wait_ec) self->close_socket();
      });
    });
    beast::error_code ec;
    co_await ws_->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) forwarder_done_ = true;
    co_return !ec;
  }

  // Reads the viewer's frames until its side ends; answers how reading ended.
  asio::awaitable<beast::error_code> read_until_end(std::optional<std::uint64_t> session_id) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      // A message's bytes are let go once it is handled: a session that sent one large text holds
      // no more than one that sent none.
      buffer.clear();
      if (buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
      co_await ws_->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (!session_id || !ws_->got_text() || shared_->stopped) continue;
      co_await on_viewer_text(beast::buffers_to_string(buffer.data()), *session_id);
    }
    reading_done_ = true;
    wake_.cancel();
    close_frame_deadline_.cancel();
    // A write that waits on a viewer who is gone must not keep the session alive.
    if (ec != websocket::error::closed) close_socket();
    co_return ec;
  }

  asio::awaitable<void> run_session(HttpRequest request) {
    if (!co_await accept_websocket(request)) co_return;
    beast::error_code ec;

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

    co_await read_until_end(session_id);
    --shared_->connected;
    session_share_ = BudgetShare();
  }

  // /live/sound: the program sound to one listener until its side ends (or the server stops).
  asio::awaitable<void> run_sound_session(HttpRequest request) {
    if (!co_await accept_websocket(request)) {
      sound_place_ = AddressBudget::Share();
      co_return;
    }
    beast::error_code ec;
    beast::get_lowest_layer(*ws_).socket().set_option(asio::socket_base::send_buffer_size(kSoundSendBufferBytes), ec);
    // Sound pushed from now on is queued for this listener.
    audio::AudioConsumer consumer = audio::audio_consumer_new();
    asio::co_spawn(executor_, send_sound(shared_from_this(), std::move(consumer)), asio::detached);
    co_await read_until_end(std::nullopt);
    sound_place_ = AddressBudget::Share();
  }

  // One binary message of 16-bit PCM per 20 ms tick that finds sound queued; the first tick is at
  // once, and ticks missed while a send took long are skipped, not made up.
  asio::awaitable<void> send_sound(std::shared_ptr<Connection> self, audio::AudioConsumer consumer) {
    beast::error_code ec;
    const Clock::time_point start = Clock::now();
    Clock::time_point due = start;
    ws_->binary(true);
    while (!reading_done_) {
      if (stop_requested_) {
        co_await ws_->async_close(websocket::close_reason(cast_error_codes(CastErrorKind::kGoingAway).close_code),
                                  asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      wake_.expires_at(due);
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) continue;  // woken early: reading ended or the server stops
      due = next_sound_tick(start, due, Clock::now());
      std::string message = sound_tick(consumer);
      if (message.empty()) continue;
      // A listener whose sound could not be sent for the limit has fallen that far behind: closed.
      sound_deadline_.expires_after(shared_->settings->limits.sound_unsent_limit);
      sound_deadline_.async_wait([weak = weak_from_this()](beast::error_code wait_ec) {
        if (auto late = weak.lock(); late && !wait_ec) late->close_socket();
      });
      co_await ws_->async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, ec));
      sound_deadline_.cancel();
      if (ec) break;
    }
    forwarder_done_ = true;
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
      // Too many checks waiting is refused as silently as a wrong PIN.
      PinOutcome outcome = co_await pin_gate_.check(member(*value, protocol::kPin), false);
      if (outcome == PinOutcome::kRight && !shared_->stopped) relay_remote_command(*shared_, *value);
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
  std::unique_ptr<ConnectionTicket> ticket_;
  BudgetShare session_share_;
  AddressBudget::Share sound_place_;  // one of the run's listener places of /live/sound
  beast::tcp_stream stream_;
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
  asio::steady_timer wake_;
  asio::steady_timer close_deadline_;
  asio::steady_timer close_frame_deadline_;
  asio::steady_timer sound_deadline_;  // a sound write that takes too long closes the listener
  tcp::endpoint peer_;
  std::string peer_key_;
  PinGate pin_gate_;
  RouteContext routes_;
  std::uint64_t id_ = 0;
  Phase phase_ = Phase::kNone;
  bool stop_requested_ = false;
  bool reading_done_ = false;
  bool forwarder_done_ = false;
  bool close_frame_seen_ = false;
  bool waiting_idle_ = false;  // waiting for the first byte of a next request
};

}  // namespace

void serve_cast_connection(tcp::socket socket, std::shared_ptr<CastShared> shared) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  tcp::endpoint peer = socket.remote_endpoint(ec);
  std::unique_ptr<ConnectionTicket> ticket = ConnectionTicket::take(shared, peer.address().to_string());
  if (!ticket) {
    note_refusal(*shared, shared->refused_connections);
    const CastLimits& limits = shared->settings->limits;
    if (++shared->refusals > limits.max_refusals) {
      // Too many being answered already: closed unanswered, so the descriptors stay bounded.
      --shared->refusals;
      socket.close(ec);
      return;
    }
    auto place = std::make_shared<RefusalPlace>(shared);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, refuse_connection(std::move(socket), std::move(place), limits.refusal_write_time),
                   asio::detached);
    return;
  }
  shared->refused_connections.admitted();
  std::make_shared<Connection>(std::move(socket), std::move(shared), peer, std::move(ticket))->start();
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
