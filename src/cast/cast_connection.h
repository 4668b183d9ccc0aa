// Serves one accepted TCP connection of a cast server run: HTTP/1.1 requests through the network
// guard, the companion-app gate and the routes, and, after an upgrade on /ws, the viewer's live
// state session. Each connection runs on its own strand of the async runtime; it keeps the run's
// CastShared alive until it ends.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "cast/cast_state.h"

namespace lumenark::cast {

// Starts serving `socket` (whose executor must be a strand) and returns at once.
void serve_cast_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<CastShared> shared);

// Tells every open connection of the run that its server stops.
void stop_cast_connections(CastShared& shared);

}  // namespace lumenark::cast
