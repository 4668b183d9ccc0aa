// The routes whose answer waits for someone else: /media/{id} and /api/library/search for the
// console's front end, /api/sermons/search and /live/frame for the blocking pool. Each runs on the
// connection's strand, on the little of the connection it needs.
#pragma once

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "cast/cast_routes.h"
#include "cast/cast_state.h"
#include "cast/pin_gate.h"

namespace lumenark::cast {

// What the routes use of the connection they run on.
struct RouteContext {
  boost::asio::any_io_executor executor;  // the connection's strand
  CastShared& shared;
  PinGate& pin_gate;
  boost::asio::ip::address peer;  // the client's address, which the network guard checks
  // `shared` for what may run after the connection is gone (the console's queue dropping a request).
  std::weak_ptr<CastShared> owner;
};

// An answer, and the stored buffer it writes after its head without a copy, if any (its head then
// has the buffer's Content-Length).
struct RouteAnswer {
  HttpResponse response;
  std::shared_ptr<const std::string> shared_body;  // none: the response's own body
};

// GET /media/{id}: the stored item, or after asking the console (one event per waiting list) and
// waiting for its answer, the item or 404.
boost::asio::awaitable<RouteAnswer> media_route(RouteContext& c, std::string_view segment);
// GET /api/library/search: the PIN (behind the back-off), then the console's answer or 504.
boost::asio::awaitable<HttpResponse> library_search_route(RouteContext& c, std::string_view query);
// GET /api/sermons/search: the library search on the blocking pool within the run's search places.
boost::asio::awaitable<HttpResponse> sermon_search_route(RouteContext& c, std::string_view query);
// GET /live/frame: a source the console shows, looked up on the blocking pool within the run's
// lookup places.
boost::asio::awaitable<HttpResponse> live_frame_route(RouteContext& c, std::string_view query);

}  // namespace lumenark::cast
