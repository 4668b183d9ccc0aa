/*
 * Turns the text of a request into values a handler can act on, and builds the answers that can be
 * given at once. A target is cut by split_target, its path goes to match_route, and its query goes
 * to one of two readers that share a splitter: a lenient one that repairs bad text and a strict
 * one that refuses it. The two gates answer an empty optional to let a request go on, or a
 * finished response that ends it. Responses with a JSON body go through json_response and refusals
 * through error_response, so the status of a refusal comes from cast_error_codes. The host name is
 * the one value kept between calls.
 */
#include "cast/cast_routes.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/utf8.h"
#include "cast/cast_protocol.h"
#include "cast/lan_guard.h"
#include "config/assets.h"

namespace lumenark::cast {
namespace websocket = boost::beast::websocket;
namespace {
// Beast takes Boost's string_view.
boost::beast::string_view bsv(std::string_view text) { return {text.data(), text.size()}; }
}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new kind. The last return covers kInternal, kNone and any value outside the enum. Kinds may
// share one code and differ in the other: kUnavailable and kGoingAway are both 503, but close a
// WebSocket with try_again_later and going_away.
CastErrorCodes cast_error_codes(CastErrorKind kind) {
  switch (kind) {
    case CastErrorKind::kBadRequest: return {http::status::bad_request, websocket::close_code::bad_payload};
    case CastErrorKind::kUnauthorized: return {http::status::unauthorized, websocket::close_code::policy_error};
    case CastErrorKind::kForbidden: return {http::status::forbidden, websocket::close_code::policy_error};
    case CastErrorKind::kNotFound: return {http::status::not_found, websocket::close_code::policy_error};
    case CastErrorKind::kMethodNotAllowed:
      return {http::status::method_not_allowed, websocket::close_code::policy_error};
    case CastErrorKind::kPayloadTooLarge: return {http::status::payload_too_large, websocket::close_code::too_big};
    case CastErrorKind::kUnsupportedMediaType:
      return {http::status::unsupported_media_type, websocket::close_code::bad_payload};
    case CastErrorKind::kUnavailable:
      return {http::status::service_unavailable, websocket::close_code::try_again_later};
    case CastErrorKind::kGoingAway: return {http::status::service_unavailable, websocket::close_code::going_away};
    case CastErrorKind::kInternal:
    case CastErrorKind::kNone: break;
  }
  return {http::status::internal_server_error, websocket::close_code::internal_error};
}

// An empty body gets no Content-Type, so the default type has an effect only when there is text to
// describe.
HttpResponse error_response(CastErrorKind kind, std::string body, std::string_view content_type) {
  HttpResponse response{cast_error_codes(kind).status, 11};
  if (!body.empty()) response.set(http::field::content_type, bsv(content_type));
  response.body() = std::move(body);
  // Beast derives Content-Length from the body here, so this has to follow the assignment of the
  // body; set the other way round, the length would describe an empty one.
  response.prepare_payload();
  return response;
}

HttpResponse json_response(http::status status, std::string body) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, bsv(protocol::kJsonType));
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// Compares the path as it stands, undecoded and case-sensitive, and needs the query already cut
// off. The method is only reported, not checked: comparing it with the request's own verb is left
// to the caller.
RouteMatch match_route(std::string_view path) {
  using protocol::kMediaPrefix;
  struct Entry {
    std::string_view path;
    RouteId id;
    http::verb method;
  };
  static constexpr Entry kRoutes[] = {
      {protocol::kWsPath, RouteId::kWs, http::verb::get},
      {protocol::kRemoteVerifyPath, RouteId::kRemoteVerify, http::verb::post},
      {protocol::kRemoteCommandPath, RouteId::kRemoteCommand, http::verb::post},
      {protocol::kSyncStatePath, RouteId::kSyncState, http::verb::get},
      {protocol::kNetworkInfoPath, RouteId::kNetworkInfo, http::verb::get},
      {protocol::kHealthPath, RouteId::kHealth, http::verb::get},
      {protocol::kLibrarySearchPath, RouteId::kLibrarySearch, http::verb::get},
      {protocol::kLiveFramePath, RouteId::kLiveFrame, http::verb::get},
      {protocol::kLiveSoundPath, RouteId::kLiveSound, http::verb::get},
      {protocol::kSermonSearchPath, RouteId::kSermonSearch, http::verb::get},
  };
  for (const Entry& entry : kRoutes) {
    if (path == entry.path) return {entry.id, entry.method};
  }
  // The size test is strict, so the bare prefix is no media route, and the search for a further
  // "/" starts after the prefix. With "/media/" as prefix, "/media/abc" is kMedia, while "/media/"
  // and "/media/a/b" fall through to kStatic.
  if (path.size() > kMediaPrefix.size() && path.substr(0, kMediaPrefix.size()) == kMediaPrefix &&
      path.find('/', kMediaPrefix.size()) == std::string_view::npos) {
    return {RouteId::kMedia, http::verb::get};
  }
  return {RouteId::kStatic, http::verb::unknown};
}

// Both parts are views into `target` and live no longer than its text. The cut is at the first
// "?", so "/a?b?c" gives the query "b?c"; a target ending in "?" gives the same empty query as one
// without it.
Target split_target(std::string_view target) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

namespace {

// The value 0 to 15 of a hex digit in either case, or -1 for another character; callers test for
// >= 0 before they compute with it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent decoding ("+" is a space in a form); a broken escape stays as written. Answers the raw
// bytes, which need not be UTF-8.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Two digits make one byte: "%C3" is 12 * 16 + 3 = 195. A character of several bytes is
      // built up over several escapes, so UTF-8 can be judged only once the whole text is decoded.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string form_decode(std::string_view text) { return utf8::to_valid(percent_decode(text, true)); }

// Form decoding that refuses a broken escape ("%ZZ", a lone "%") and bytes that are not UTF-8.
std::optional<std::string> strict_form_decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text. In "fa%4" the "%" is at index 2 and the size is 4, so
    // 2 + 2 >= 4 refuses it.
    if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) return std::nullopt;
    i += 2;
  }
  std::string decoded = percent_decode(text, true);
  // to_valid leaves valid UTF-8 unchanged, so a difference means that it had to replace something.
  if (utf8::to_valid(decoded) != decoded) return std::nullopt;
  return decoded;
}

// visit(key, value) with the undecoded text of each non-empty "&"-separated pair (the value empty
// when the pair has no "="), in order, while visit answers true.
template <typename Visit>
void for_each_raw_query_pair(std::string_view query, Visit&& visit) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Moves on before the pair is looked at, so the `continue` for an empty pair, as in "a&&b",
    // cannot loop for ever.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (!visit(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1))) return;
  }
}

// Every pair of the query decoded strictly; nothing when one cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> strict_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Starts true so that an empty query, for which the visitor never runs, gives an empty list and
  // not a failure.
  bool readable = true;
  for_each_raw_query_pair(query, [&](std::string_view raw_key, std::string_view raw_value) {
    auto key = strict_form_decode(raw_key);
    auto value = strict_form_decode(raw_value);
    // The key counts as much as the value: one unreadable key spoils the whole query, even if no
    // caller would look for that key. Answering false stops the walk, so a later good pair cannot
    // set the flag back to true.
    readable = key && value;
    if (readable) pairs.emplace_back(std::move(*key), std::move(*value));
    return readable;
  });
  if (!readable) return std::nullopt;
  return pairs;
}

// A header value counts only when every byte is visible ASCII or a tab.
std::string_view visible_header(const HttpRequest& request, http::field field) {
  auto it = request.find(field);
  if (it == request.end()) return {};
  std::string_view value(it->value().data(), it->value().size());
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 32 || b > 126) && b != '\t') return {};
  }
  return value;
}

// Expects the path without its leading slashes; the empty path, left over from "/", counts as an
// alias too.
bool is_page_alias(std::string_view path) {
  static constexpr std::string_view kAliases[] = {"cast", "stage", "remote", "musician", "audience", "projector"};
  return path.empty() || std::find(std::begin(kAliases), std::end(kAliases), path) != std::end(kAliases);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for_each_raw_query_pair(query, [&](std::string_view key, std::string_view value) {
    pairs.emplace_back(form_decode(key), form_decode(value));
    return true;
  });
  return pairs;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::optional<std::string> found;
  // The last occurrence wins, as a map built from the query would keep it.
  for (auto& [name, value] : query_pairs(query)) {
    if (name == key) found = std::move(value);
  }
  return found;
}

// A "+" stays a plus here, since it means a space only in form data. A broken escape is kept as
// written and is no reason to refuse; only bytes that are not UTF-8 are.
std::optional<std::string> decode_path_segment(std::string_view segment) {
  std::string decoded = percent_decode(segment, false);
  if (utf8::to_valid(decoded) != decoded) return std::nullopt;
  return decoded;
}

std::optional<HttpResponse> lan_only_guard(const boost::asio::ip::address& peer) {
  if (is_lan_address(peer)) return std::nullopt;
  return error_response(CastErrorKind::kForbidden);
}

std::optional<HttpResponse> connect_app_gate(const HttpRequest& request, std::string_view path,
                                             const std::string& companion_page) {
  // The order of the checks decides the answer: the app's token passes whatever is asked for, the
  // health path passes for everybody else, and only then does Accept choose between the page and
  // 403. Both header searches are case-sensitive substring searches, so a token may stand in the
  // middle of a longer value.
  if (visible_header(request, http::field::user_agent).find(protocol::kCompanionAgentToken) !=
      std::string_view::npos) {
    return std::nullopt;
  }
  if (path == protocol::kHealthPath) return std::nullopt;
  if (visible_header(request, http::field::accept).find(protocol::kHtmlAccept) == std::string_view::npos) {
    return error_response(CastErrorKind::kForbidden);
  }
  HttpResponse page{http::status::ok, 11};
  page.set(http::field::content_type, bsv(protocol::kHtmlType));
  page.set(http::field::cache_control, bsv(protocol::kNoStore));
  page.body() = companion_page;
  page.prepare_payload();
  return page;
}

AssetLookup bundle_asset_lookup(std::shared_ptr<const config::AssetBundle> bundle) {
  if (!bundle) return {};
  // The closure holds its own shared_ptr, so the bundle lives as long as the lookup or a copy of
  // it.
  return [bundle](std::string_view key) -> std::optional<CastAsset> {
    // Callers pass keys without the leading slash, as cast_static strips it: "assets/app.js" is
    // looked up as "/assets/app.js".
    auto bytes = bundle->asset_get("/" + std::string(key));
    if (!bytes) return std::nullopt;
    return CastAsset{std::string(config::asset_mime_type(key)),
                     std::make_shared<const std::string>(bytes->begin(), bytes->end())};
  };
}

HttpResponse cast_static(std::string_view path, const CastSettings& settings) {
  std::size_t first = path.find_first_not_of('/');
  std::string_view key = first == std::string_view::npos ? std::string_view{} : path.substr(first);
  // Aliases are replaced before the checks below, so each of them is served, typed and cached
  // exactly as cast.html is.
  if (is_page_alias(key)) key = "cast.html";
  // An unset lookup, which bundle_asset_lookup gives for a null bundle, has to be caught here,
  // before it is called.
  if (key == "index.html" || !settings.assets) return error_response(CastErrorKind::kNotFound);
  std::optional<CastAsset> asset = settings.assets(key);
  if (!asset || !asset->bytes) return error_response(CastErrorKind::kNotFound);
  // HTML is recognised by the type the lookup reports, not by the file's extension, and the prefix
  // test also covers a type with parameters such as a charset. cast.html is the only HTML page
  // that gets past this.
  if (asset->mime_type.rfind("text/html", 0) == 0 && key != "cast.html") {
    return error_response(CastErrorKind::kNotFound);
  }
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, bsv(asset->mime_type));
  response.set(http::field::cache_control,
               bsv(key.rfind("assets/", 0) == 0 ? protocol::kImmutable : protocol::kNoCache));
  response.body() = *asset->bytes;
  response.prepare_payload();
  return response;
}

HttpResponse cast_health(const CastSettings& settings) {
  Json body = Json::object();
  body[std::string(protocol::kApp)] = protocol::kHealthApp;
  body[std::string(protocol::kName)] = host_name();
  body[std::string(protocol::kStatus)] = protocol::kHealthOk;
  body[std::string(protocol::kVersion)] = settings.version;
  return json_response(http::status::ok, compact_json(body));
}

HttpResponse cast_network_info(const CastShared& shared) {
  Json body = Json::object();
  // The count is a snapshot that may be out of date when the answer arrives. The addresses are
  // probed afresh on each call, so a change of network shows in the next answer.
  body[std::string(protocol::kConnectedClients)] = shared.connected.load();
  body[std::string(protocol::kIps)] = cast_local_ips(shared.settings->route_probe);
  return json_response(http::status::ok, compact_json(body));
}

std::variant<SermonSearchRequest, HttpResponse> cast_sermon_search_request(std::string_view query) {
  auto pairs = strict_query_pairs(query);
  if (!pairs) return error_response(CastErrorKind::kBadRequest, "Invalid query string");
  // The last occurrence of a key wins, as a map built from the query would keep it.
  std::optional<std::string> q_value;
  std::optional<std::string> type;
  for (auto& [name, value] : *pairs) {
    if (name == protocol::kQuery) q_value = std::move(value);
    if (name == protocol::kType) type = std::move(value);
  }
  std::string q = utf8::trim_white_space(q_value.value_or(""));
  // Counts characters, not bytes, and only after trimming: " a " is one, and "é" is one although
  // it takes two bytes, so both get the empty answer.
  if (utf8::count_code_points(q) < 2) return cast_empty_search_response();
  // The default applies only when the key is absent; "type=" passes an empty type on.
  return SermonSearchRequest{std::move(q), type.value_or(std::string(protocol::kExact))};
}

HttpResponse cast_empty_search_response() {
  Json body = Json::object();
  // An explicit array, because a value left unset would be written as null and not as [].
  body[std::string(protocol::kResults)] = Json::array();
  body[std::string(protocol::kTotalCount)] = 0;
  return json_response(http::status::ok, compact_json(body));
}

HttpResponse cast_sermon_search_not_ready() {
  Json body = Json::object();
  // Keeps the fields of the empty answer beside the error, so a reader of `results` finds a list
  // in either case.
  body[std::string(protocol::kResults)] = Json::array();
  body[std::string(protocol::kTotalCount)] = 0;
  body[std::string(protocol::kError)] = protocol::kSermonSearchNotReady;
  return json_response(http::status::service_unavailable, compact_json(body));
}

std::variant<Json, HttpResponse> json_body(const HttpRequest& request) {
  std::string type(visible_header(request, http::field::content_type));
  // Drops parameters before trimming, so "Application/JSON ; charset=utf-8" becomes
  // "Application/JSON" and then, in lower case, "application/json". Without a ";" the whole value
  // is kept.
  type = type.substr(0, type.find(';'));
  type = utf8::trim_white_space(type);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  // "application/" has 12 characters and "+json" has 5, so more than 17 means that at least one
  // character stands between them: "application/+json" is refused.
  bool json_type = type == protocol::kJsonType ||
                   (type.rfind("application/", 0) == 0 && type.size() > 17 &&
                    type.compare(type.size() - 5, 5, "+json") == 0);
  if (!json_type) {
    return error_response(CastErrorKind::kUnsupportedMediaType, std::string(protocol::kExpectedJson));
  }
  std::optional<Json> value = parse_json(request.body());
  if (!value) {
    return error_response(CastErrorKind::kBadRequest,
                          std::string(protocol::kJsonParseFailed) + ": " + json_parse_error(request.body()));
  }
  return std::move(*value);
}

std::vector<std::string> cast_local_ips(const boost::asio::ip::udp::endpoint& probe) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(ip::udp::v4(), ec);
  if (ec) return {};
  socket.bind(ip::udp::endpoint(ip::address_v4::any(), 0), ec);
  // Connecting a UDP socket sends no packet; it makes the system choose a route and with it the
  // local address that is read back below. Each step runs only if the one before it succeeded.
  if (!ec) socket.connect(probe, ec);
  ip::udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  // Closed without passing `ec`, so the outcome of the steps above is still there for the next
  // test.
  socket.close();
  if (ec) return {};
  std::string text = local.address().to_string();
  if (text.rfind("127.", 0) == 0 || text == "0.0.0.0") return {};
  return {text};
}

std::string strip_local_suffix(std::string name) {
  constexpr std::string_view kLocal = ".local";
  // The size test comes first because the subtraction is unsigned and would wrap for a shorter
  // name. A name that is just ".local" ends up empty.
  while (name.size() >= kLocal.size() && name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0) {
    name.resize(name.size() - kLocal.size());
  }
  return name;
}

const std::string& host_name() {
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] {
    // One byte more than is offered to gethostname, and zeroed, so the text is terminated even if
    // the system cuts a long name without ending it.
    char buffer[HOST_NAME_MAX + 1] = {};
    // On failure the name stays empty for the rest of the process, since call_once does not run
    // again after a normal return.
    if (gethostname(buffer, sizeof(buffer) - 1) == 0) name = strip_local_suffix(utf8::to_valid(buffer));
  });
  return name;
}

}  // namespace lumenark::cast
