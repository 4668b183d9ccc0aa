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

#include "cast/cast_protocol.h"
#include "cast/limit_refusals.h"
#include "cast/live_feed.h"
#include "cast/live_sync.h"

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A sound listener's socket buffers about a third of a second of sound (48 kHz, two 16-bit
// channels), so a listener that stopped reading shows as unsent sound soon.
constexpr int kSoundSendBufferBytes = 64 * 1024;
// A viewer's message is read this much at a time, so an unfinished one is charged as it grows.
constexpr std::size_t kMessageReadBytes = 64 * 1024;
// A session told to close that does not finish the close handshake ends its socket after this.
constexpr auto kCloseGrace = std::chrono::seconds(5);

}  // namespace

bool Connection::take_session_place(bool& address_full) {
  const CastLimits& limits = shared_->settings->limits;
  ConnectionAdmission::Taken taken =
      shared_->session_admission.take(peer_key_, limits.max_sessions_per_address, limits.max_sessions_closing);
  address_full = taken.address_full;
  if (!taken.place) return false;
  if (taken.evicted) taken.evicted->evict_session();
  // Given to yet another newcomer before it was named this viewer's: refused all the same.
  if (!shared_->session_admission.attach(*taken.place, weak_from_this())) return false;
  session_place_ = std::move(taken.place);
  return true;
}

std::optional<HttpResponse> Connection::admit_upgrade(Upgrade upgrade) {
  if (upgrade == Upgrade::kViewer) {
    if (bool address_full = false; !take_session_place(address_full)) {
      // The run's places and one address's share keep runs of their own.
      note_refusal(*shared_, address_full ? RefusedLimit::kSessionsPerAddress : RefusedLimit::kSessions);
      return error_response(CastErrorKind::kUnavailable);
    }
    shared_->refused_sessions.admitted();
    shared_->refused_address_sessions.admitted();
    return std::nullopt;
  }
  const std::size_t per_address = shared_->settings->limits.sound_places_per_address;
  sound_place_ = shared_->sound_places.take(peer_key_, 1, protocol::kMaxSoundListeners, per_address);
  if (!sound_place_) {
    // The run's places and one address's share keep runs of their own.
    const bool address_full = shared_->sound_places.held_by(peer_key_) >= per_address;
    note_refusal(*shared_, address_full ? RefusedLimit::kListenersPerAddress : RefusedLimit::kListeners);
    return error_response(CastErrorKind::kUnavailable, std::string(protocol::kTooManySoundListeners));
  }
  shared_->refused_listeners.admitted();
  shared_->refused_address_listeners.admitted();
  return std::nullopt;
}

asio::awaitable<bool> Connection::accept_websocket(const HttpRequest& request) {
  ws_state_ = WsState::kAccepting;
  pin_gate_.forget_stream();  // it is the WebSocket's from here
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
    if (kind != websocket::frame_type::close) return;
    if (ws_state_ == WsState::kOpen) ws_state_ = WsState::kCloseFrameSeen;
    close_frame_deadline_.expires_after(shared_->settings->limits.close_after_close_frame);
    close_frame_deadline_.async_wait([weak](beast::error_code wait_ec) {
      if (auto self = weak.lock(); self && !wait_ec) self->close_socket();
    });
  });
  beast::error_code ec;
  co_await ws_->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  // A failed handshake starts neither side: both are done.
  if (ec) {
    reader_done_ = sender_done_ = true;
  } else {
    ws_state_ = WsState::kOpen;
  }
  co_return !ec;
}

void Connection::close_session_with(websocket::close_code code) {
  if (close_with_ || stop_requested_) return;
  close_with_ = code;
  wake_.cancel();
  close_deadline_.expires_after(kCloseGrace);
  close_deadline_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
    if (!wait_ec) self->close_socket();
  });
}

asio::awaitable<beast::error_code> Connection::read_until_end(std::optional<std::uint64_t> session_id) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  const CastLimits& limits = shared_->settings->limits;
  for (;;) {
    // A message's bytes are let go once it is handled: a session that sent one large text holds
    // no more than one that sent none.
    buffer.clear();
    if (buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
    AddressBudget::Share message_share;
    std::optional<Clock::time_point> started;
    for (;;) {
      co_await ws_->async_read_some(buffer, kMessageReadBytes, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || ws_->is_message_done()) break;
      if (close_with_) {
        buffer.clear();  // closing: what still comes is dropped
        continue;
      }
      // Unfinished: its bytes count against the bodies' budget, given back and taken anew as they
      // grow, and it must finish in a body's time.
      const Clock::time_point now = Clock::now();
      if (!started) started = now;
      message_share = AddressBudget::Share();
      message_share = shared_->bodies.take(peer_key_, buffer.size(), limits.body_budget_bytes,
                                           limits.body_budget_per_address_bytes);
      Clock::time_point due = *started + shared_->settings->http_idle_timeout;
      if (limits.body_min_bytes_per_second > 0) {
        due = std::min(due, *started + limits.body_grace +
                                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                    static_cast<double>(buffer.size()) / limits.body_min_bytes_per_second)));
      }
      if (!message_share || due <= now) {
        message_share = AddressBudget::Share();
        buffer.clear();
        close_session_with(websocket::close_code::policy_error);
        continue;
      }
      message_deadline_.expires_at(due);
      message_deadline_.async_wait([weak = weak_from_this()](beast::error_code wait_ec) {
        if (auto self = weak.lock(); self && !wait_ec) self->close_session_with(websocket::close_code::policy_error);
      });
    }
    message_deadline_.cancel();
    if (ec) break;
    if (close_with_ || !session_id || !ws_->got_text() || shared_->stopped) continue;
    co_await on_viewer_text(beast::buffers_to_string(buffer.data()), *session_id);
  }
  reader_done_ = true;
  wake_.cancel();
  close_frame_deadline_.cancel();
  message_deadline_.cancel();
  // A write that waits on a viewer who is gone must not keep the session alive.
  if (ec != websocket::error::closed) close_socket();
  co_return ec;
}

asio::awaitable<void> Connection::run_session(HttpRequest request) {
  if (!co_await accept_websocket(request)) co_return;
  beast::error_code ec;

  std::uint64_t session_id = ++shared_->sessions;
  ++shared_->connected;

  std::shared_ptr<const std::string> snapshot;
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
  session_place_.reset();
}

asio::awaitable<void> Connection::run_sound_session(HttpRequest request) {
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

asio::awaitable<void> Connection::send_sound(std::shared_ptr<Connection> self, audio::AudioConsumer consumer) {
  beast::error_code ec;
  const Clock::time_point start = Clock::now();
  Clock::time_point due = start;
  ws_->binary(true);
  while (!reader_done_) {
    if (stop_requested_ || close_with_) {
      co_await ws_->async_close(
          websocket::close_reason(close_with_.value_or(cast_error_codes(CastErrorKind::kGoingAway).close_code)),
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
  sender_done_ = true;
}

asio::awaitable<void> Connection::on_viewer_text(std::string text, std::uint64_t session_id) {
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

asio::awaitable<void> Connection::forward(std::shared_ptr<Connection> self,
                                          std::unique_ptr<CastChannel::Receiver> receiver,
                                          std::uint64_t session_id) {
  beast::error_code ec;
  std::uint64_t skipped = 0;
  while (!reader_done_) {
    if (stop_requested_ || close_with_) {
      co_await ws_->async_close(
          websocket::close_reason(close_with_.value_or(cast_error_codes(CastErrorKind::kGoingAway).close_code)),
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
  sender_done_ = true;
}

}  // namespace lumenark::cast
