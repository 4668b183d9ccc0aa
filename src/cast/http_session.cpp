#include "cast/connection.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>

#include "cast/cast_protocol.h"
#include "cast/strand_waiter.h"
#include "shell/runtime.h"

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long, and how much, a refused request body is still read after its answer.
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxDrainBytes = 16 * 1024 * 1024;
// Bodies are read this much at a time; the buffer gives the memory back once the request is read.
constexpr std::size_t kBodyReadBytes = 64 * 1024;
// A shared body is handed to the socket this much at a time, each piece under the stall deadline.
constexpr std::size_t kAnswerPieceBytes = 256 * 1024;

HttpResponse head_too_large() {
  HttpResponse response{http::status::request_header_fields_too_large, 11};
  response.prepare_payload();
  return response;
}

}  // namespace

asio::awaitable<void> Connection::run(std::shared_ptr<Connection> self) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  const CastLimits& limits = shared_->settings->limits;
  const Clock::duration idle_limit = std::min(limits.keep_alive_idle, shared_->settings->http_idle_timeout);
  const Clock::duration head_limit = std::min(limits.head_time, shared_->settings->http_idle_timeout);
  while (!stop_requested_) {
    http_state_ = buffer.size() == 0 ? HttpState::kIdle : HttpState::kReadingHead;
    if (buffer.size() == 0) {
      // Idle until the first byte of the next request: the run may close the connection to make
      // room, and does after `idle_limit`.
      ticket_->mark_idle(Clock::now());
      stream_.expires_after(idle_limit);
      const std::size_t got = co_await stream_.async_read_some(buffer.prepare(kIdleBufferBytes),
                                                               asio::redirect_error(asio::use_awaitable, ec));
      buffer.commit(got);
      http_state_ = HttpState::kReadingHead;
      ticket_->mark_busy();
      if (ec) break;
    }
    http::request_parser<http::string_body> parser;
    parser.body_limit(protocol::kMaxMessageBytes);
    parser.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
    stream_.expires_after(head_limit);
    co_await http::async_read_header(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    http_state_ = HttpState::kAnswering;
    if (ec == http::error::header_limit) {
      co_await refuse_and_close(head_too_large());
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
        co_await refuse_and_close(error_response(CastErrorKind::kUnavailable));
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
      co_await refuse_and_close(error_response(CastErrorKind::kPayloadTooLarge));
      co_return;
    }
    if (ec) break;
    // An idle connection keeps a small buffer only.
    if (buffer.size() == 0 && buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
    HttpRequest request = parser.release();
    RoutedRequest routed = co_await dispatch_route(routes_, request);
    if (routed.upgrade != Upgrade::kNone) {
      std::optional<HttpResponse> refused = admit_upgrade(routed.upgrade);
      if (!refused) {
        body_share = AddressBudget::Share();
        if (routed.upgrade == Upgrade::kViewer) {
          co_await run_session(std::move(request));
        } else {
          co_await run_sound_session(std::move(request));
        }
        co_return;
      }
      routed.answer = RouteAnswer{std::move(*refused), nullptr};
    }
    HttpResponse response = std::move(routed.answer.response);
    std::shared_ptr<const std::string> shared_body = std::move(routed.answer.shared_body);
    if (pin_gate_.client_left()) break;
    bool keep_alive = request.keep_alive() && !stop_requested_;
    const bool head_only = request.method() == http::verb::head;
    UnsentBytes::Hold unsent;  // let go before the shared body
    if (!head_only) {
      // Past the budget the answer waits for room, and the next request is not read meanwhile; a
      // client that takes nothing for the idle limit is closed.
      unsent = co_await hold_unsent(shared_body, response.body().size(), idle_limit);
      if (!unsent) break;
    }
    response.keep_alive(keep_alive);
    // The headers a GET would get, Content-Length included (a shared body's is set already).
    if (head_only && !shared_body) response.prepare_payload();
    co_await write_answer(response, head_only ? nullptr : shared_body.get(), head_only, ec);
    // Everything the answer held goes now, the hold before the buffer it names.
    unsent = UnsentBytes::Hold();
    shared_body.reset();
    response = HttpResponse{};
    give_back_memory_after_a_burst();
    if (ec || !keep_alive) break;
  }
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.socket().close(ec);
  // The last answer of a burst may be one cut off with its reader.
  give_back_memory_after_a_burst();
}

asio::awaitable<UnsentBytes::Hold> Connection::hold_unsent(std::shared_ptr<const std::string> shared_body,
                                                          std::size_t bytes, Clock::duration limit) {
  auto waiter = std::make_shared<StrandWaiter>(executor_);
  const std::size_t own = shared_body ? 0 : bytes;
  auto ticket = shared_->unsent.hold(UnsentBytes::Answer{peer_key_, own, std::move(shared_body)},
                                     [waiter] { waiter->fire(std::string()); });
  if (!ticket->ready() && !stop_requested_) {
    unsent_wait_ = waiter;
    co_await waiter->wait(limit);
    unsent_wait_.reset();
  }
  co_return ticket->take();
}

void Connection::give_back_memory_after_a_burst() {
  if (shared_->app == nullptr || !shared_->unsent.trim_due(shared_->settings->limits.trim_after_bytes)) return;
  // Freed answers stay in the heap's free lists otherwise; trimming takes a while, so not here.
  shared_->app->runtime().spawn_blocking([] { return ::malloc_trim(0); }, [](Result<int>) {});
}

asio::awaitable<void> Connection::write_answer(HttpResponse& response, const std::string* shared,
                                              bool head_only, beast::error_code& ec) {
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

asio::awaitable<void> Connection::refuse_and_close(HttpResponse refusal) {
  beast::error_code ec;
  refusal.keep_alive(false);
  stream_.expires_after(shared_->settings->http_idle_timeout);
  co_await http::async_write(stream_, refusal, asio::redirect_error(asio::use_awaitable, ec));
  ec = {};
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kDrainLimit);
  std::vector<char> scratch(64 * 1024);
  std::size_t drained = 0;
  while (!ec && drained < kMaxDrainBytes) {
    drained += co_await stream_.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
  }
  stream_.socket().close(ec);
}

}  // namespace lumenark::cast
