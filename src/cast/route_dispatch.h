// `dispatch_route`, where a request meets its route: the network guard, the companion-app gate,
// the method check, then the route itself (the PIN routes, the live state, the waiting routes of
// waiting_routes.h and the static files), or the word that the request asks to become a session.
// On the connection's strand.
#pragma once

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include "cast/cast_routes.h"
#include "cast/waiting_routes.h"

namespace lumenark::cast {

// The session an upgrade request starts; the connection takes its place (or refuses it).
enum class Upgrade { kNone = 0, kViewer, kSound };

// What dispatch_route answers: the answer to write, or (its response then unused) an upgrade.
struct RoutedRequest {
  RouteAnswer answer;
  Upgrade upgrade = Upgrade::kNone;
};

boost::asio::awaitable<RoutedRequest> dispatch_route(RouteContext& c, const HttpRequest& request);

}  // namespace lumenark::cast
