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

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "audio/audio_bus.h"
#include "camera/live_frame.h"
#include "cast/sermon_search.h"
#include "cast/cast_log.h"
#include "cast/cast_protocol.h"
#include "cast/cast_routes.h"
#include "cast/live_feed.h"
#include "cast/live_sync.h"
#include "cast/media_relay.h"
#include "cast/viewer_work.h"
#include "shell/runtime.h"
#include "shell/shell.h"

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
constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";
constexpr std::string_view kTooManyPinChecks = "Too many PIN attempts. Try again later.";

// A connection's place within the run's limits, given back when the connection ends.
class ConnectionTicket {
 public:
  static std::unique_ptr<ConnectionTicket> take(const std::shared_ptr<CastShared>& shared, const std::string& address) {
    const CastLimits& limits = shared->settings->limits;
    ConnectionAdmission::Taken taken =
        shared->admission.take(address, limits.max_connections_per_address, limits.max_refusals, shared->idle);
    if (!taken.admitted) return nullptr;
    if (taken.evicted) taken.evicted->evict();
    return std::unique_ptr<ConnectionTicket>(new ConnectionTicket(shared, address));
  }
  ~ConnectionTicket() { shared_->admission.give_back(address_); }
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;

 private:
  ConnectionTicket(std::shared_ptr<CastShared> shared, std::string address)
      : shared_(std::move(shared)), address_(std::move(address)) {}
  std::shared_ptr<CastShared> shared_;
  std::string address_;
};

// A share of an atomic budget (session slots), given back on destruction. Empty when the budget
// had no room.
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(std::atomic<std::size_t>& used, std::size_t amount, std::size_t limit) {
    std::size_t now = used.load();
    do {
      if (amount > limit || now > limit - amount) return;
    } while (!used.compare_exchange_weak(now, now + amount));
    used_ = &used;
    amount_ = amount;
  }
  BudgetShare(BudgetShare&& other) noexcept
      : used_(std::exchange(other.used_, nullptr)), amount_(other.amount_) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      release();
      used_ = std::exchange(other.used_, nullptr);
      amount_ = other.amount_;
    }
    return *this;
  }
  ~BudgetShare() { release(); }
  explicit operator bool() const { return used_ != nullptr; }

 private:
  void release() {
    if (used_) used_->fetch_sub(amount_);
    used_ = nullptr;
  }
  std::atomic<std::size_t>* used_ = nullptr;
  std::size_t amount_ = 0;
};

// A refusal of `log`'s kind, logged once per run of them.
void note_refusal(CastShared& shared, RefusalLog& log) {
  const CastLimits& limits = shared.settings->limits;
  log.refused(std::to_string(limits.max_connections) + " connections, " +
              std::to_string(limits.max_connections_per_address) + " per address, " +
              std::to_string(limits.max_sessions) + " viewer sessions, " +
              std::to_string(protocol::kMaxSoundListeners) + " sound listeners, " +
              std::to_string(limits.sound_places_per_address) + " per address");
}

// One of the run's places for refused sockets, given back when the socket is closed.
class RefusalPlace {
 public:
  explicit RefusalPlace(std::shared_ptr<CastShared> shared) : shared_(std::move(shared)) {}
  ~RefusalPlace() { --shared_->refusals; }
  RefusalPlace(const RefusalPlace&) = delete;
  RefusalPlace& operator=(const RefusalPlace&) = delete;

 private:
  std::shared_ptr<CastShared> shared_;
};

// Answers a connection over the limits with a bare 503, written within a short time, and closes it
// at once: refusals must not pile up descriptors however fast they come.
asio::awaitable<void> refuse_connection(tcp::socket socket, std::shared_ptr<RefusalPlace> place,
                                        Clock::duration write_time) {
  beast::tcp_stream stream(std::move(socket));
  beast::error_code ec;
  stream.expires_after(write_time);
  co_await asio::async_write(stream, asio::buffer(kRefusal, sizeof kRefusal - 1),
                             asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Drop what the client already sent, without waiting for more, so that closing does not reset
  // the answer away.
  char scratch[4096];
  const int fd = stream.socket().native_handle();
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  stream.socket().close(ec);
}

// A wait on one connection's strand that fire() (from any thread) ends early, at most once.
class StrandWaiter final : public Waiter, public std::enable_shared_from_this<StrandWaiter> {
 public:
  explicit StrandWaiter(asio::any_io_executor executor) : executor_(executor), timer_(executor) {}

  void fire(std::optional<std::string> answer) override {
    asio::post(executor_, [self = shared_from_this(), answer = std::move(answer)]() mutable {
      if (self->fired_) return;
      self->fired_ = true;
      self->answer_ = std::move(answer);
      self->timer_.cancel();
    });
  }

  // Waits until fired or `limit` has passed; answers whether it was fired. REQUIRES: on the strand.
  asio::awaitable<bool> wait(Clock::duration limit) {
    if (!fired_) {
      beast::error_code ec;
      // Never past the clock's end: an unlimited wait is a wait until fired.
      if (limit > Clock::time_point::max() - Clock::now()) {
        timer_.expires_at(Clock::time_point::max());
      } else {
        timer_.expires_after(limit);
      }
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return fired_;
  }

  std::optional<std::string>& answer() { return answer_; }

 private:
  asio::any_io_executor executor_;
  asio::steady_timer timer_;
  bool fired_ = false;  // touched on the strand only
  std::optional<std::string> answer_;
};

// A lookup place of the run, given back when the request is done with it.
class LookupPlaceHeld {
 public:
  explicit LookupPlaceHeld(CastShared& shared) : shared_(shared) {}
  ~LookupPlaceHeld() { shared_.frame_lookups.release(); }
  LookupPlaceHeld(const LookupPlaceHeld&) = delete;
  LookupPlaceHeld& operator=(const LookupPlaceHeld&) = delete;

 private:
  CastShared& shared_;
};

HttpResponse live_frame_text(http::status status, std::string text) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, protocol::kTextType.data());
  response.set(http::field::cache_control, protocol::kNoStore.data());
  response.body() = std::move(text);
  response.prepare_payload();
  return response;
}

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
        pin_delay_(executor_),
        sound_deadline_(executor_),
        peer_(peer),
        peer_key_(peer_.address().to_string()) {}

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
    // A server stopped while this connection was being accepted.
    if (shared_->stopped) stop_requested_ = true;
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
      if (client_left_) break;
      bool keep_alive = request.keep_alive() && !stop_requested_;
      const bool head_only = request.method() == http::verb::head;
      std::shared_ptr<const std::string> shared_body = std::exchange(answer_bytes_, nullptr);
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
        PinOutcome outcome = co_await guarded_pin_check(member(value, protocol::kPin), true);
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
        co_return co_await sermon_search(target.query);
      case RouteId::kMedia:
        co_return co_await media(target.path.substr(protocol::kMediaPrefix.size()));
      case RouteId::kLibrarySearch:
        co_return co_await library_search(target.query);
      case RouteId::kLiveFrame:
        co_return co_await live_frame(target.query);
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

  enum class PinOutcome { kWrong, kRight, kTooMany };

  // GET /media/{id}: the stored item, or after asking the console (one event per waiting list) and
  // waiting for its answer, the item or 404.
  asio::awaitable<HttpResponse> media(std::string_view segment) {
    std::optional<std::string> id = decode_path_segment(segment);
    if (!id) co_return error_response(CastErrorKind::kBadRequest, "Invalid URL: the media id isn't UTF-8");
    if (auto found = cast_media_response(*shared_, *id)) {
      answer_bytes_ = std::move(found->bytes);
      co_return std::move(found->head);
    }
    auto waiter = std::make_shared<StrandWaiter>(executor_);
    if (add_media_waiter(*shared_, *id, waiter)) emit_need_media(*shared_, *id);
    if (!co_await waiter->wait(shared_->settings->media_wait)) remove_media_waiter(*shared_, *id, waiter);
    if (auto found = cast_media_response(*shared_, *id)) {
      answer_bytes_ = std::move(found->bytes);
      co_return std::move(found->head);
    }
    co_return error_response(CastErrorKind::kNotFound);
  }

  // GET /api/library/search: the PIN (behind the back-off), then the console's answer or 504.
  asio::awaitable<HttpResponse> library_search(std::string_view query) {
    const Json pin(query_value(query, protocol::kPin).value_or(""));
    PinOutcome outcome = co_await guarded_pin_check(&pin, true);
    if (outcome == PinOutcome::kTooMany) co_return too_many_pin_checks();
    if (outcome == PinOutcome::kWrong) co_return invalid_pin();
    auto waiter = std::make_shared<StrandWaiter>(executor_);
    const std::uint64_t id = add_library_waiter(*shared_, waiter);
    emit_library_search(*shared_, id, query_value(query, protocol::kQuery).value_or(""));
    const bool answered = co_await waiter->wait(shared_->settings->library_wait);
    if (answered && waiter->answer()) co_return json_response(http::status::ok, std::move(*waiter->answer()));
    remove_library_waiter(*shared_, id);
    co_return json_response(http::status::gateway_timeout, library_no_answer_body());
  }

  // GET /api/sermons/search: the library search on the blocking pool within the run's search places,
  // however long it takes once it has one (a first search may copy the whole index).
  asio::awaitable<HttpResponse> sermon_search(std::string_view query) {
    auto request = cast_sermon_search_request(query);
    if (auto* answered = std::get_if<HttpResponse>(&request)) co_return std::move(*answered);
    SermonSearchRequest search = std::move(std::get<SermonSearchRequest>(request));
    shell::App* app = shared_->app;
    if (app == nullptr) co_return cast_sermon_search_not_ready();
    std::shared_ptr<ViewerWork> searches = shared_->sermon_searches;
    const CastLimits& limits = shared_->settings->limits;
    auto busy = [&] {
      shared_->refused_searches.refused(std::to_string(limits.max_sermon_searches) + " running, " +
                                        std::to_string(limits.max_waiting_sermon_searches) + " waiting");
      return cast_sermon_search_busy();
    };
    auto turn = std::make_shared<StrandWaiter>(executor_);
    switch (searches->take(turn)) {
      case ViewerWork::Take::kTaken:
        break;
      case ViewerWork::Take::kQueued:
        if (!co_await turn->wait(limits.sermon_search_wait) && searches->withdraw(turn)) co_return busy();
        break;
      case ViewerWork::Take::kRefused:
        co_return busy();
    }
    shared_->refused_searches.admitted();
    auto outcome = std::make_shared<SermonSearchOutcome>();
    auto done = std::make_shared<StrandWaiter>(executor_);
    // The work holds the place, so it is given back once the search has run.
    app->runtime().spawn_blocking(
        [app, search, place = std::make_shared<ViewerWork::Held>(searches)] {
          return cast_sermon_search_blocking(*app, search.q, search.type);
        },
        [outcome, done](Result<SermonSearchOutcome> found) {
          if (found.ok()) {
            *outcome = std::move(found.value());
          } else {
            outcome->kind = SermonSearchOutcomeKind::kFailure;
          }
          done->fire(std::nullopt);
        });
    co_await done->wait(Clock::duration::max());
    co_return sermon_search_response(*outcome);
  }

  // GET /live/frame: a source the console shows, looked up on the blocking pool within the run's
  // lookup places.
  asio::awaitable<HttpResponse> live_frame(std::string_view query) {
    auto target = parse_live_target(query);
    if (auto* refused = std::get_if<std::string>(&target)) {
      co_return error_response(CastErrorKind::kBadRequest, std::move(*refused));
    }
    camera::LiveFrameQuery frame_query = std::move(std::get<camera::LiveFrameQuery>(target));
    // Only what the operator put on the live state: anything else would let any viewer capture any
    // window of this computer.
    if (!is_published_live_ref(*shared_, frame_query.ref)) {
      co_return live_frame_text(http::status::not_found, std::string(camera::kNotALiveSource));
    }
    frame_query.hint = published_hint(*shared_, std::move(frame_query.hint));
    shell::App* app = shared_->app;
    if (app == nullptr) co_return error_response(CastErrorKind::kInternal);
    auto waiter = std::make_shared<StrandWaiter>(executor_);
    switch (shared_->frame_lookups.take(waiter)) {
      case LookupPlace::kTaken:
        break;
      case LookupPlace::kQueued:
        if (!co_await waiter->wait(shared_->settings->limits.frame_request_wait) &&
            shared_->frame_lookups.withdraw(waiter)) {
          co_return error_response(CastErrorKind::kUnavailable);
        }
        break;
      case LookupPlace::kRefused:
      case LookupPlace::kNone:
        co_return error_response(CastErrorKind::kUnavailable);
    }
    LookupPlaceHeld place(*shared_);
    // The resolver's answer, written on the pool before the wake-up and read after it; none when
    // the lookup threw or never ran.
    using Frame = Result<std::vector<std::uint8_t>>;
    auto outcome = std::make_shared<std::optional<Frame>>();
    auto done = std::make_shared<StrandWaiter>(executor_);
    app->runtime().spawn_blocking([app, frame_query] { return camera::resolve_live_frame(*app, frame_query); },
                                  [outcome, done](Result<Frame> frame) {
                                    if (frame.ok()) outcome->emplace(std::move(frame.value()));
                                    done->fire(std::nullopt);
                                  });
    co_await done->wait(Clock::duration::max());
    if (!*outcome) co_return error_response(CastErrorKind::kInternal);
    if (!(*outcome)->ok()) co_return live_frame_text(http::status::not_found, (*outcome)->message());
    HttpResponse response{http::status::ok, 11};
    response.set(http::field::content_type, protocol::kOctetStream.data());
    response.set(http::field::cache_control, protocol::kNoStore.data());
    const std::vector<std::uint8_t>& bytes = (*outcome)->value();
    response.body().assign(bytes.begin(), bytes.end());
    response.prepare_payload();
    co_return response;
  }

  static HttpResponse too_many_pin_checks() {
    HttpResponse busy = error_response(CastErrorKind::kUnavailable, std::string(kTooManyPinChecks));
    busy.set(http::field::retry_after, "30");
    return busy;
  }

  static HttpResponse invalid_pin() {
    Json body = Json::object();
    body[std::string(protocol::kError)] = protocol::kInvalidPin;
    return json_response(http::status::unauthorized, compact_json(body));
  }

  // The PIN test behind the back-off: the wait happens on this connection only, is refused when it
  // would be longer than the limit, and ends when the server stops or (`watch_client`, an HTTP
  // request) the client goes away.
  asio::awaitable<PinOutcome> guarded_pin_check(const Json* pin, bool watch_client) {
    Clock::time_point now = Clock::now();
    PinAttempts::Admission admission =
        shared_->pin_attempts.admit(peer_key_, now, shared_->settings->limits.pin_wait_limit);
    if (!admission.admitted) co_return PinOutcome::kTooMany;
    if (admission.ready > now) {
      if (stop_requested_) co_return PinOutcome::kWrong;
      pin_delay_.expires_at(admission.ready);
      if (watch_client) watch_for_client_leaving();
      beast::error_code ec;
      co_await pin_delay_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (watch_client) {
        stream_.socket().cancel(ec);
        // Let the watch see its cancellation before the socket is used again.
        while (watching_) {
          wake_.expires_after(std::chrono::milliseconds(1));
          co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
      }
      // Cut short by a stopping server or a client that left: the check is refused, not made early.
      if (stop_requested_ || client_left_ || pin_delay_.expiry() > Clock::now()) co_return PinOutcome::kWrong;
    }
    bool right = check_remote_pin(*shared_, pin);
    shared_->pin_attempts.record(peer_key_, right);
    co_return right ? PinOutcome::kRight : PinOutcome::kWrong;
  }

  // Waits for the socket to turn readable while a PIN check waits: an end of stream or an error
  // means the client left, and the wait is cut short. Bytes of a next request are left unread.
  void watch_for_client_leaving() {
    watching_ = true;
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->watching_ = false;
      if (ec) return;
      char probe = 0;
      const ssize_t got = ::recv(self->stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        self->client_left_ = true;
        self->pin_delay_.cancel();
      }
    });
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
      PinOutcome outcome = co_await guarded_pin_check(member(*value, protocol::kPin), false);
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
  asio::steady_timer pin_delay_;  // the back-off wait of the PIN check in progress, if any
  asio::steady_timer sound_deadline_;  // a sound write that takes too long closes the listener
  std::shared_ptr<const std::string> answer_bytes_;  // the stored media item the answer writes
  tcp::endpoint peer_;
  std::string peer_key_;
  std::uint64_t id_ = 0;
  Phase phase_ = Phase::kNone;
  bool stop_requested_ = false;
  bool reading_done_ = false;
  bool forwarder_done_ = false;
  bool watching_ = false;     // a watch for the client leaving is pending
  bool client_left_ = false;  // seen while a PIN check waited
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
