// One accepted TCP connection of a cast server run, on its own strand: the HTTP session (the
// keep-alive loop, the body budget and the answer writes, in http_session.cpp; the routes are
// route_dispatch.h's), and after an upgrade the viewer's live-state session or a sound listener's
// (viewer_sessions.cpp, which also takes their places).
// Starting, stopping and eviction are in connection.cpp. Internal to the cast service: the rest of
// the program goes through cast_connection.h.
#pragma once

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "audio/audio_bus.h"
#include "cast/address_budget.h"
#include "cast/cast_channel.h"
#include "cast/cast_routes.h"
#include "cast/cast_state.h"
#include "cast/connection_ticket.h"
#include "cast/pin_gate.h"
#include "cast/route_dispatch.h"
#include "cast/strand_waiter.h"
#include "cast/waiting_routes.h"

namespace lumenark::cast {

// Serves one connection until it ends; keeps the run's CastShared alive while it lasts.
class Connection : public CastConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<CastShared> shared,
             boost::asio::ip::tcp::endpoint peer, std::unique_ptr<ConnectionTicket> ticket)
      : executor_(socket.get_executor()),
        shared_(std::move(shared)),
        ticket_(std::move(ticket)),
        stream_(std::move(socket)),
        wake_(executor_),
        close_deadline_(executor_),
        close_frame_deadline_(executor_),
        sound_deadline_(executor_),
        message_deadline_(executor_),
        peer_(peer),
        peer_key_(peer_.address().to_string()),
        pin_gate_(executor_, *shared_, peer_key_, stream_),
        routes_{executor_, *shared_, pin_gate_, peer_.address(), shared_} {}

  ~Connection() override {
    std::lock_guard lock(shared_->connections_mutex);
    shared_->connections.erase(id_);
  }

  void start();
  void stop() override;
  void evict() override;
  void evict_session() override;

 private:
  // An idle connection keeps a buffer this small, and so does a session between messages.
  static constexpr std::size_t kIdleBufferBytes = 16 * 1024;

  // Where the HTTP session stands: idle (waiting for the first byte of a next request: such a
  // connection gives its place up first), reading a request's head, answering (its body read,
  // routed, written).
  enum class HttpState { kNone = 0, kIdle, kReadingHead, kAnswering };
  // Where the session after an upgrade stands: the handshake, then open; the viewer's close frame
  // seen (Beast reports it once, from the reader, so at most once and before the reader ends). Its
  // two sides, the reader and the sender (the forwarder or the sound pump), end each on its own:
  // reader_done_ and sender_done_.
  enum class WsState { kNone = 0, kAccepting, kOpen, kCloseFrameSeen };

  // connection.cpp
  void on_stop();
  void close_socket();

  // http_session.cpp: requests until the connection closes or is upgraded.
  boost::asio::awaitable<void> run(std::shared_ptr<Connection> self);

  // Writes an answer so that a client taking no byte of it for the stall limit is cut off: the head,
  // then the body (the response's own, or `shared`) a piece at a time.
  boost::asio::awaitable<void> write_answer(HttpResponse& response, const std::string* shared, bool head_only,
                                            boost::beast::error_code& ec);

  // The answer's place in the unsent budget, waiting up to `limit` for room (or until a stop);
  // empty when none came.
  boost::asio::awaitable<UnsentBytes::Hold> hold_unsent(std::shared_ptr<const std::string> shared_body,
                                                        std::size_t bytes, std::chrono::steady_clock::duration limit);

  // After the answers of a burst have all been sent, free heap memory goes back to the system.
  void give_back_memory_after_a_burst();

  // Writes `refusal` as the connection's last answer and closes. Closing at once with the rest of a
  // refused body unread would reset the connection before the client reads the answer; so what it
  // still sends is read and dropped, for a while.
  boost::asio::awaitable<void> refuse_and_close(HttpResponse refusal);


  // viewer_sessions.cpp
  // One of the run's /ws places for this viewer, maybe in the place of a session of the address
  // holding the most; false when refused, `address_full` then saying whether for the address's share.
  bool take_session_place(bool& address_full);

  // The place of the session `upgrade` starts (a /ws place, or a listener place of /live/sound);
  // the 503 to answer when refused, its refusal logged.
  std::optional<HttpResponse> admit_upgrade(Upgrade upgrade);

  // Turns the connection into a WebSocket with the run's limits and accepts the upgrade; false
  // when the handshake does not complete.
  boost::asio::awaitable<bool> accept_websocket(const HttpRequest& request);

  // The session is to end with `code`: the sender sends the close frame, and the socket closes
  // after a grace whatever the viewer does.
  void close_session_with(boost::beast::websocket::close_code code);

  // Reads the viewer's frames until its side ends; answers how reading ended. A message still
  // unfinished holds a share of the body budget for what it has sent (its address's too), and must
  // be finished as soon as a request body must, and within the idle limit.
  boost::asio::awaitable<boost::beast::error_code> read_until_end(std::optional<std::uint64_t> session_id);

  // /ws: the live state to one viewer and its updates and remote commands back, until its side ends.
  boost::asio::awaitable<void> run_session(HttpRequest request);

  // /live/sound: the program sound to one listener until its side ends (or the server stops).
  boost::asio::awaitable<void> run_sound_session(HttpRequest request);

  // One binary message of 16-bit PCM per 20 ms tick that finds sound queued; the first tick is at
  // once, and ticks missed while a send took long are skipped, not made up.
  boost::asio::awaitable<void> send_sound(std::shared_ptr<Connection> self, audio::AudioConsumer consumer);

  boost::asio::awaitable<void> on_viewer_text(std::string text, std::uint64_t session_id);

  boost::asio::awaitable<void> forward(std::shared_ptr<Connection> self,
                                       std::unique_ptr<CastChannel::Receiver> receiver, std::uint64_t session_id);

  // Everything below is touched only on executor_ (the connection's strand); start() sets
  // stop_requested_ before the connection's first work is spawned there.
  boost::asio::any_io_executor executor_;
  std::shared_ptr<CastShared> shared_;
  std::unique_ptr<ConnectionTicket> ticket_;
  std::unique_ptr<ConnectionAdmission::Place> session_place_;  // one of the run's /ws places
  AddressBudget::Share sound_place_;  // one of the run's listener places of /live/sound
  boost::beast::tcp_stream stream_;
  std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer close_deadline_;
  boost::asio::steady_timer close_frame_deadline_;
  boost::asio::steady_timer sound_deadline_;  // a sound write that takes too long closes the listener
  // A viewer's message that is not finished in time, or finds no room in the body budget, closes
  // its session with this code (sent by the session's sender).
  boost::asio::steady_timer message_deadline_;
  std::optional<boost::beast::websocket::close_code> close_with_;
  boost::asio::ip::tcp::endpoint peer_;
  std::string peer_key_;
  PinGate pin_gate_;
  RouteContext routes_;
  std::shared_ptr<StrandWaiter> unsent_wait_;  // an answer waiting for room in the unsent budget
  std::uint64_t id_ = 0;
  HttpState http_state_ = HttpState::kNone;
  WsState ws_state_ = WsState::kNone;  // kNone until the upgrade's handshake begins
  bool reader_done_ = false;
  bool sender_done_ = false;
  // A flag beside the state, not a state: a stop can come in every state (even before the first
  // request), and each state ends its own way once it is asked to.
  bool stop_requested_ = false;
};

}  // namespace lumenark::cast
