// The remote PIN check of one connection, behind the run's back-off: the wait happens on this
// connection only, is refused when it would be longer than the limit, and ends when the server
// stops or (for an HTTP request) the client goes away, which a recv(MSG_PEEK) watch on the socket
// tells. On the connection's strand only.
#pragma once

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "cast/cast_json.h"
#include "cast/cast_routes.h"
#include "cast/cast_state.h"

namespace lumenark::cast {

enum class PinOutcome { kWrong, kRight, kTooMany };

class PinGate {
 public:
  // `stream` is the connection's HTTP stream, watched while a check of an HTTP request waits. The
  // gate holds it by reference until forget_stream(): the WebSocket upgrade moves the stream away,
  // and from then on no check watches anything.
  PinGate(boost::asio::any_io_executor executor, CastShared& shared, std::string peer_key,
          boost::beast::tcp_stream& stream)
      : shared_(shared),
        peer_key_(std::move(peer_key)),
        stream_(&stream),
        delay_(executor),
        watch_end_(executor),
        readable_{[this](std::function<void(boost::system::error_code)> woke) {
                    stream_->socket().async_wait(boost::asio::ip::tcp::socket::wait_read, std::move(woke));
                  },
                  [this] {
                    boost::system::error_code ec;
                    stream_->socket().cancel(ec);
                  }} {}
  PinGate(const PinGate&) = delete;
  PinGate& operator=(const PinGate&) = delete;

  // What a pending watch keeps alive (the connection that owns the stream).
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // Tests `pin` (nullptr when absent); `watch_client` for an HTTP request, whose client leaving
  // cuts the wait short (ignored once the stream is forgotten). A check cut short answers kWrong
  // and, when it held the right PIN, takes its provisional miss back.
  boost::asio::awaitable<PinOutcome> check(const Json* pin, bool watch_client);
  // REQUIRES: no check in progress. Before the stream is moved away (the upgrade).
  void forget_stream() { stream_ = nullptr; }
  // The server stops: a check waiting out its back-off must not hold the connection open, and no
  // later check waits.
  void stop();
  // Whether the client was seen leaving while a check waited.
  bool client_left() const { return client_left_; }

  // How the watch waits for the socket to turn readable: `arm` calls its handler once (with an
  // error when cancelled), `cancel` ends a pending wait. The socket's own by default; a test puts
  // in one whose wakes it delivers itself, since the reactor's quiet wakes and lost edges cannot be
  // brought about on purpose.
  struct ReadableWait {
    std::function<void(std::function<void(boost::system::error_code)>)> arm;
    std::function<void()> cancel;
  };
  void set_readable_wait(ReadableWait wait) { readable_ = std::move(wait); }

 private:
  void watch_for_client_leaving();
  // What the socket shows now, without reading a byte: the client's end of stream or an error,
  // bytes it sent, or nothing yet.
  enum class Peer { kGone, kSent, kQuiet };
  Peer peer() const;

  CastShared& shared_;
  std::string peer_key_;
  boost::beast::tcp_stream* stream_;  // none once forgotten
  std::weak_ptr<void> owner_;
  boost::asio::steady_timer delay_;  // the back-off wait of the check in progress, if any
  boost::asio::steady_timer watch_end_;  // a check waits on it for the watch to end; the watch cancels it
  ReadableWait readable_;
  bool stopped_ = false;
  bool watching_ = false;     // a watch for the client leaving is pending
  bool client_left_ = false;  // seen while a check waited
};

// The answers of an HTTP request the gate turned away: too many checks waiting (503, retry in 30 s)
// and a wrong PIN (401).
HttpResponse too_many_pin_checks();
HttpResponse invalid_pin();

}  // namespace lumenark::cast
