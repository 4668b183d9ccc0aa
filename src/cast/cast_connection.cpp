/*
 * Admits accepted sockets to a server run and later tells the open ones to stop. A ticket stands
 * for a connection's place in the run and moves into the Connection; a socket that gets no ticket
 * is counted under the limit it met and refused.
 */
#include "cast/cast_connection.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <memory>
#include <vector>

#include "cast/connection.h"
#include "cast/connection_refusal.h"
#include "cast/connection_ticket.h"
#include "cast/limit_refusals.h"

namespace lumenark::cast {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

void serve_cast_connection(tcp::socket socket, std::shared_ptr<CastShared> shared) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // If the peer has already gone, this yields a default endpoint, and the ticket is then asked for
  // under 0.0.0.0.
  tcp::endpoint peer = socket.remote_endpoint(ec);
  bool address_full = false;
  std::unique_ptr<ConnectionTicket> ticket = ConnectionTicket::take(shared, peer.address().to_string(), &address_full);
  if (!ticket) {
    note_refusal(*shared, address_full ? RefusedLimit::kConnectionsPerAddress : RefusedLimit::kConnections);
    refuse_connection(socket);
    return;
  }
  shared->refused_connections.admitted();
  shared->refused_address_connections.admitted();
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
  // Called after the lock is released, so a connection that needs connections_mutex while it stops
  // or is destroyed cannot deadlock here.
  for (auto& connection : open) connection->stop();
}

}  // namespace lumenark::cast
