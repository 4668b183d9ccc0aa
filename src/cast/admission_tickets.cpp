/*
 * Admits connections or turns them away: take wraps a place from the shared admission in a ticket
 * that returns it on destruction, while refuse_connection answers 503 without waiting on the peer
 * and closes.
 */
#include "cast/admission_tickets.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <sys/socket.h>

namespace lumenark::cast {
namespace {

using tcp = boost::asio::ip::tcp;

constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";

}  // namespace

std::unique_ptr<ConnectionTicket> ConnectionTicket::take(const std::shared_ptr<CastShared>& shared,
                                                         const std::string& address, bool* address_full) {
  const CastLimits& limits = shared->settings->limits;
  ConnectionAdmission::Taken taken =
      shared->admission.take(address, limits.max_connections_per_address, limits.max_places_closing);
  if (address_full) *address_full = taken.address_full;
  if (!taken.place) return nullptr;
  // Reached only when the newcomer has its place, so a refused one evicts nobody.
  if (taken.evicted) taken.evicted->evict();
  return std::unique_ptr<ConnectionTicket>(new ConnectionTicket(shared, std::move(taken.place)));
}

void note_refusal(CastShared& shared, RefusalLog& log) {
  const CastLimits& limits = shared.settings->limits;
  log.refused(std::to_string(limits.max_connections) + " connections, " +
              std::to_string(limits.max_connections_per_address) + " per address, " +
              std::to_string(limits.max_sessions) + " viewer sessions, " +
              std::to_string(limits.max_sessions_per_address) + " per address, " +
              std::to_string(protocol::kMaxSoundListeners) + " sound listeners, " +
              std::to_string(limits.sound_places_per_address) + " per address");
}

void refuse_connection(tcp::socket& socket) {
  // The send leaves out the string's final NUL. With MSG_DONTWAIT a full send buffer loses the
  // answer instead of blocking the thread, and MSG_NOSIGNAL keeps a vanished peer from raising
  // SIGPIPE.
  const int fd = socket.native_handle();
  (void)::send(fd, kRefusal, sizeof kRefusal - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Drop what the client already sent, without waiting for more, so that closing does not reset
  // the answer away.
  char scratch[4096];
  // At most 16 reads of 4096 bytes, 64 KiB in all, so a peer that keeps sending cannot hold the
  // loop.
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  // Taking the error code keeps a failed close from throwing.
  boost::system::error_code ec;
  socket.close(ec);
}

}  // namespace lumenark::cast
