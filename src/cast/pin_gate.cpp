#include "cast/pin_gate.h"

#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>

#include "cast/live_sync.h"

namespace lumenark::cast {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kTooManyPinChecks = "Too many PIN attempts. Try again later.";
}  // namespace

HttpResponse too_many_pin_checks() {
  HttpResponse busy = error_response(CastErrorKind::kUnavailable, std::string(kTooManyPinChecks));
  busy.set(http::field::retry_after, "30");
  return busy;
}

HttpResponse invalid_pin() {
  Json body = Json::object();
  body[std::string(protocol::kError)] = protocol::kInvalidPin;
  return json_response(http::status::unauthorized, compact_json(body));
}

asio::awaitable<PinOutcome> PinGate::check(const Json* pin, bool watch_client) {
  Clock::time_point now = Clock::now();
  PinAttempts::Admission admission =
      shared_.pin_attempts.admit(peer_key_, now, shared_.settings->limits.pin_wait_limit);
  if (!admission.admitted) co_return PinOutcome::kTooMany;
  // Never answered: a right PIN takes its provisional miss back; a wrong one keeps it, so that
  // leaving early buys no guesses.
  auto cut_short = [&] {
    if (check_remote_pin(shared_, pin)) shared_.pin_attempts.withdraw(peer_key_, admission);
    return PinOutcome::kWrong;
  };
  watch_client = watch_client && stream_ != nullptr;
  if (admission.ready > now) {
    if (stopped_) co_return cut_short();
    delay_.expires_at(admission.ready);
    beast::error_code ec;
    if (watch_client) {
      watch_for_client_leaving();
      // An end of stream that came before the watch was armed is not announced again: look once.
      if (peer() == Peer::kGone) client_left_ = true;
    }
    if (!client_left_) co_await delay_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (watch_client) {
      readable_.cancel();
      // Let the watch see its cancellation before the socket is used again: its end cancels this
      // wait (a wait of its own, not the back-off's, which may have ended already).
      while (watching_) {
        watch_end_.expires_at(Clock::time_point::max());
        co_await watch_end_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    // Cut short by a stopping server or a client that left: the check is refused, not made early.
    if (stopped_ || client_left_ || delay_.expiry() > Clock::now()) co_return cut_short();
  }
  bool right = check_remote_pin(shared_, pin);
  shared_.pin_attempts.record(peer_key_, right, admission);
  co_return right ? PinOutcome::kRight : PinOutcome::kWrong;
}

void PinGate::stop() {
  stopped_ = true;
  delay_.cancel();
}

// Waits for the socket to turn readable while a check waits: an end of stream or an error means
// the client left, and the wait is cut short. Bytes of a next request are left unread. A wait can
// also end with nothing to read (a readiness the reactor had kept from an earlier read); the watch
// then goes on, or a client leaving after it would hold its connection for the whole back-off.
void PinGate::watch_for_client_leaving() {
  watching_ = true;
  readable_.arm([this, owner = owner_.lock()](beast::error_code ec) {
    watching_ = false;
    if (ec) {
      watch_end_.cancel();
      return;
    }
    switch (peer()) {
      case Peer::kGone:
        client_left_ = true;
        delay_.cancel();
        break;
      case Peer::kQuiet:
        watch_for_client_leaving();
        break;
      case Peer::kSent:
        break;
    }
    if (!watching_) watch_end_.cancel();
  });
}

PinGate::Peer PinGate::peer() const {
  char probe = 0;
  const ssize_t got = ::recv(stream_->socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return Peer::kSent;
  if (got == 0) return Peer::kGone;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Peer::kQuiet : Peer::kGone;
}

}  // namespace lumenark::cast
