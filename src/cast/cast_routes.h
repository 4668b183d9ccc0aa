// The cast server's request routing and the answers that need no waiting: the route table, the
// network guard, the companion-app gate, the static files, /api/health, /api/network-info, the first
// step of /api/sermons/search and the readers of targets, queries and JSON bodies. Every function is
// pure apart from reading CastShared's atomics and the settings; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "cast/cast_json.h"
#include "cast/cast_state.h"

namespace lumenark::config {
class AssetBundle;
}

namespace lumenark::cast {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// Why a handler refuses; `cast_error_codes` is the one place that turns a kind into an HTTP status
// and a WebSocket close code.
enum class CastErrorKind {
  kNone = 0,
  kBadRequest,
  kUnauthorized,
  kForbidden,
  kNotFound,
  kMethodNotAllowed,
  kPayloadTooLarge,
  kUnsupportedMediaType,
  kUnavailable,
  kGoingAway,
  kInternal,
};
struct CastErrorCodes {
  http::status status;
  boost::beast::websocket::close_code close_code;
};
CastErrorCodes cast_error_codes(CastErrorKind kind);

// An answer of `kind` with an optional body (plain text unless `content_type` says otherwise).
HttpResponse error_response(CastErrorKind kind, std::string body = {},
                            std::string_view content_type = "text/plain; charset=utf-8");
HttpResponse json_response(http::status status, std::string body);

enum class RouteId {
  kNone = 0,
  kWs,
  kRemoteVerify,
  kRemoteCommand,
  kSyncState,
  kNetworkInfo,
  kHealth,
  kLibrarySearch,
  kMedia,
  kLiveFrame,
  kLiveSound,
  kSermonSearch,
  kStatic,  // the fallback: every other path and method
};
struct RouteMatch {
  RouteId id = RouteId::kNone;
  http::verb method = http::verb::unknown;  // the one method the route takes; unknown for kStatic
};
RouteMatch match_route(std::string_view path);

// The request target's path and query string (without the "?").
struct Target {
  std::string_view path;
  std::string_view query;
};
Target split_target(std::string_view target);

// The decoded key and value of each pair of a URL-encoded query string, in order (invalid UTF-8
// replaced).
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);
// The decoded value of `key` in a URL-encoded query string (its last occurrence), or nothing when
// absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key);
// A percent-decoded path segment; nothing when the bytes it decodes to are not UTF-8.
std::optional<std::string> decode_path_segment(std::string_view segment);

// 403 for a peer outside the local network; nothing to let the request through.
std::optional<HttpResponse> lan_only_guard(const boost::asio::ip::address& peer);

// Lets the companion app (and anybody asking for /api/health) through; a browser asking for HTML
// gets the companion page, everything else 403.
std::optional<HttpResponse> connect_app_gate(const HttpRequest& request, std::string_view path,
                                             const std::string& companion_page);

// The static route's view of the embedded asset bundle (whose keys begin with "/"); none for null.
AssetLookup bundle_asset_lookup(std::shared_ptr<const config::AssetBundle> bundle);

// The embedded viewer page and its assets.
HttpResponse cast_static(std::string_view path, const CastSettings& settings);

HttpResponse cast_health(const CastSettings& settings);
HttpResponse cast_network_info(const CastShared& shared);

// /api/sermons/search, first step: the trimmed words and the search type ("exact" when the
// request names none), or the empty answer at once when the words are fewer than two characters.
struct SermonSearchRequest {
  std::string q;
  std::string type;
};
std::variant<SermonSearchRequest, HttpResponse> cast_sermon_search_request(std::string_view query);
// {"results":[],"totalCount":0} with status 200.
HttpResponse cast_empty_search_response();
// 503 with the fixed text: the viewer learns nothing of why.
HttpResponse cast_sermon_search_not_ready();

// The body of a JSON POST, or its 415 / 400 answer.
std::variant<Json, HttpResponse> json_body(const HttpRequest& request);

// The local IPv4 address of the interface that carries traffic to `probe` (none for loopback or
// when there is no route). Nothing is sent.
std::vector<std::string> cast_local_ips(const boost::asio::ip::udp::endpoint& probe);

// The computer's host name without trailing ".local"s; computed once per process.
const std::string& host_name();
// The rule host_name applies to the system's name.
std::string strip_local_suffix(std::string name);

}  // namespace lumenark::cast
