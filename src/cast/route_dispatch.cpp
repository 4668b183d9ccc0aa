#include "cast/route_dispatch.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/websocket/rfc6455.hpp>

#include "cast/cast_protocol.h"
#include "cast/console_lanes.h"
#include "cast/live_sync.h"
#include "cast/strand_waiter.h"

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr std::string_view kConsoleMissedCommand = "Lumenark didn't take the command in time; it was not carried out.";

// POST /api/remote/verify and /api/remote/command: the PIN behind the back-off, then the answer
// or the command handed to the console.
asio::awaitable<HttpResponse> remote_pin_route(RouteContext& c, const HttpRequest& request, RouteId id) {
  auto body = json_body(request);
  if (auto* refused = std::get_if<HttpResponse>(&body)) co_return std::move(*refused);
  const Json& value = std::get<Json>(body);
  PinOutcome outcome = co_await c.pin_gate.check(member(value, protocol::kPin), true);
  if (outcome == PinOutcome::kTooMany) co_return too_many_pin_checks();
  const bool right = outcome == PinOutcome::kRight;
  Json answer_body = Json::object();
  if (id == RouteId::kRemoteVerify) {
    answer_body[std::string(protocol::kValid)] = right;
    co_return json_response(http::status::ok, compact_json(answer_body));
  }
  if (!right) co_return invalid_pin();
  // Answered only once the console has the command; one it could not take in time is withdrawn
  // and answered 503, so it is never carried out after the phone saw it fail.
  auto handed = std::make_shared<StrandWaiter>(c.executor);
  auto handover = relay_remote_command(c.shared, value, [handed](bool ok) {
    handed->fire(ok ? std::optional<std::string>(std::string()) : std::nullopt);
  });
  bool told = co_await handed->wait(kRemoteCommandHandover);
  // Taken for the page just as the wait ended: its word is on its way.
  if (!told && handover && !handover->withdraw()) told = co_await handed->wait(kRemoteCommandHandover);
  if (!told || !handed->answer()) {
    HttpResponse busy = error_response(CastErrorKind::kUnavailable, std::string(kConsoleMissedCommand));
    busy.set(http::field::retry_after, "1");
    co_return busy;
  }
  answer_body[std::string(protocol::kOk)] = true;
  co_return json_response(http::status::ok, compact_json(answer_body));
}

// GET /api/sync/state, written from the stored state itself: slow readers of a large state hold it
// once.
RouteAnswer sync_state_route(CastShared& shared) {
  RouteAnswer state{json_response(http::status::ok, std::string()), sync_state_answer(shared)};
  state.response.content_length(state.shared_body->size());
  return state;
}

RoutedRequest routed(RouteAnswer answer) { return RoutedRequest{std::move(answer), Upgrade::kNone}; }
RoutedRequest answered(HttpResponse response) { return routed(RouteAnswer{std::move(response), nullptr}); }

RoutedRequest upgrade_or_refuse(const HttpRequest& request, Upgrade upgrade) {
  if (!websocket::is_upgrade(request)) {
    return answered(error_response(CastErrorKind::kBadRequest, "Expected a WebSocket upgrade"));
  }
  return RoutedRequest{RouteAnswer{HttpResponse{}, nullptr}, upgrade};
}

}  // namespace

asio::awaitable<RoutedRequest> dispatch_route(RouteContext& c, const HttpRequest& request) {
  std::string_view raw_target(request.target().data(), request.target().size());
  Target target = split_target(raw_target);
  if (auto refused = lan_only_guard(c.peer)) co_return answered(std::move(*refused));
  if (auto page = connect_app_gate(request, target.path, c.shared.companion_page)) {
    co_return answered(std::move(*page));
  }

  RouteMatch route = match_route(target.path);
  const bool head_of_get = request.method() == http::verb::head && route.method == http::verb::get;
  if (route.id != RouteId::kStatic && request.method() != route.method && !head_of_get) {
    HttpResponse refused = error_response(CastErrorKind::kMethodNotAllowed);
    refused.set(http::field::allow, http::to_string(route.method));
    co_return answered(std::move(refused));
  }
  // Awaited into a local: the compiler mishandles a co_await inside an initializer list.
  HttpResponse response;
  switch (route.id) {
    case RouteId::kWs:
      co_return upgrade_or_refuse(request, Upgrade::kViewer);
    case RouteId::kLiveSound:
      co_return upgrade_or_refuse(request, Upgrade::kSound);
    case RouteId::kRemoteVerify:
    case RouteId::kRemoteCommand:
      response = co_await remote_pin_route(c, request, route.id);
      break;
    case RouteId::kSyncState:
      co_return routed(sync_state_route(c.shared));
    case RouteId::kNetworkInfo:
      co_return answered(cast_network_info(c.shared));
    case RouteId::kHealth:
      co_return answered(cast_health(*c.shared.settings));
    case RouteId::kSermonSearch:
      response = co_await sermon_search_route(c, target.query);
      break;
    case RouteId::kMedia: {
      RouteAnswer media = co_await media_route(c, target.path.substr(protocol::kMediaPrefix.size()));
      co_return routed(std::move(media));
    }
    case RouteId::kLibrarySearch:
      response = co_await library_search_route(c, target.query);
      break;
    case RouteId::kLiveFrame:
      response = co_await live_frame_route(c, target.query);
      break;
    case RouteId::kStatic:
    case RouteId::kNone:
      response = cast_static(target.path, *c.shared.settings);
      break;
  }
  co_return answered(std::move(response));
}

}  // namespace lumenark::cast
