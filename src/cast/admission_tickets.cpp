#include "cast/admission_tickets.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include <sys/socket.h>

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";

}  // namespace

std::unique_ptr<ConnectionTicket> ConnectionTicket::take(const std::shared_ptr<CastShared>& shared,
                                                         const std::string& address, bool* address_full) {
  const CastLimits& limits = shared->settings->limits;
  ConnectionAdmission::Taken taken =
      shared->admission.take(address, limits.max_connections_per_address, limits.max_refusals, shared->idle);
  if (address_full) *address_full = taken.address_full;
  if (!taken.admitted) return nullptr;
  if (taken.evicted) taken.evicted->evict();
  return std::unique_ptr<ConnectionTicket>(new ConnectionTicket(shared, address));
}

void note_refusal(CastShared& shared, RefusalLog& log) {
  const CastLimits& limits = shared.settings->limits;
  log.refused(std::to_string(limits.max_connections) + " connections, " +
              std::to_string(limits.max_connections_per_address) + " per address, " +
              std::to_string(limits.max_sessions) + " viewer sessions, " +
              std::to_string(protocol::kMaxSoundListeners) + " sound listeners, " +
              std::to_string(limits.sound_places_per_address) + " per address");
}

asio::awaitable<void> refuse_connection(tcp::socket socket, std::shared_ptr<RefusalPlace> place,
                                        std::chrono::steady_clock::duration write_time) {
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

}  // namespace lumenark::cast
