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

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A stop that cannot be delivered (a viewer that stopped reading) ends the socket after this.
constexpr auto kCloseGrace = std::chrono::seconds(5);

}  // namespace

void Connection::start() {
  {
    std::lock_guard lock(shared_->connections_mutex);
    id_ = ++shared_->connection_seq;
    shared_->connections[id_] = weak_from_this();
  }
  pin_gate_.set_owner(weak_from_this());
  // Its place was given to a newcomer before it was named the place's holder.
  if (!ticket_->attach(weak_from_this())) evict();
  // A server stopped while this connection was being accepted.
  if (shared_->stopped) {
    stop_requested_ = true;
    pin_gate_.stop();
  }
  auto self = shared_from_this();
  asio::co_spawn(executor_, run(self), asio::detached);
}

void Connection::stop() {
  asio::post(executor_, [self = shared_from_this()] { self->on_stop(); });
}

void Connection::evict() {
  // Whatever it waits for fails at once, and it ends (giving its place back) from there; an answer
  // waiting for room in the unsent budget would otherwise hold the place for the idle limit.
  asio::post(executor_, [self = shared_from_this()] {
    if (self->unsent_wait_) self->unsent_wait_->fire(std::nullopt);
    self->close_socket();
  });
}

void Connection::evict_session() {
  asio::post(executor_, [self = shared_from_this()] {
    self->close_session_with(websocket::close_code::try_again_later);
  });
}

void Connection::on_stop() {
  if (stop_requested_) return;
  stop_requested_ = true;
  pin_gate_.stop();  // a check waiting out its back-off must not hold the connection open
  beast::error_code ec;
  if (ws_state_ == WsState::kNone) {
    switch (http_state_) {
      case HttpState::kIdle:
      case HttpState::kReadingHead:
        stream_.socket().cancel(ec);
        break;
      case HttpState::kAnswering:
        if (unsent_wait_) unsent_wait_->fire(std::nullopt);  // an answer still waiting for room is dropped
        break;  // closes after its answer
      case HttpState::kNone:
        break;
    }
  } else if (sender_done_) {
    close_socket();  // no sender left to send the close frame
  } else {
    wake_.cancel();  // the sender sends the close frame, within the grace
    close_deadline_.expires_after(kCloseGrace);
    close_deadline_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec) self->close_socket();
    });
  }
}

void Connection::close_socket() {
  beast::error_code ec;
  if (ws_) {
    beast::get_lowest_layer(*ws_).socket().close(ec);
  } else {
    stream_.socket().close(ec);
  }
}

}  // namespace lumenark::cast
