/*
 * Checks the routing helpers by calling them directly, without a running server. Most tests walk a
 * table of inputs and print the failing one, so a new rule usually needs just a new row. The
 * static files are tested twice: against a small made-up lookup, which pins the rules, and against
 * the embedded bundle, which pins the key format. The search tests also cover the functions that
 * turn a viewer's words into search text and a search outcome into a response.
 */
#include "cast/cast_routes.h"
#include "cast/sermon_search.h"

#include <gtest/gtest.h>

#include "config/assets.h"

namespace lumenark::cast {
namespace {

// An empty optional leaves the header out altogether, which is a different case from a header with
// an empty value.
HttpRequest request_with(std::optional<std::string> agent, std::optional<std::string> accept) {
  HttpRequest request{http::verb::get, "/", 11};
  if (agent) request.set(http::field::user_agent, *agent);
  if (accept) request.set(http::field::accept, *accept);
  return request;
}

TEST(ConnectAppGate, LetsTheCompanionAppThroughAndSendsBrowsersToIt) {
  enum Outcome { kPass, kPage, kRefused };
  struct Case {
    std::optional<std::string> agent;
    std::optional<std::string> accept;
    const char* path;
    Outcome outcome;
  };
  const std::string html = "text/html,application/xhtml+xml,*/*;q=0.8";
  // The rows come in near pairs that differ in one respect: the token in lower case or without its
  // version is not the app, "TEXT/HTML" is not the HTML type, and a single byte outside visible
  // ASCII makes the whole header count as empty. A browser gets the page even for an API path,
  // while /api/health passes with no headers at all.
  const Case cases[] = {
      {"LumenarkConnect/2.1", std::nullopt, "/api/network-info", kPass},
      {"Mozilla/5.0 LumenarkConnect/2.1 (Android)", std::nullopt, "/", kPass},
      {"lumenarkconnect/2.1", std::nullopt, "/", kRefused},
      {"LumenarkConnect", html, "/", kPage},
      {"LumenarkConnect/2.1 \xC3\xA9", std::nullopt, "/", kRefused},  // not visible ASCII: empty
      {"Mozilla/5.0", html, "/", kPage},
      {"Mozilla/5.0", html, "/api/network-info", kPage},
      {"Mozilla/5.0", std::nullopt, "/api/network-info", kRefused},
      {std::nullopt, std::nullopt, "/", kRefused},
      {std::nullopt, "application/json", "/", kRefused},
      {std::nullopt, "TEXT/HTML", "/", kRefused},
      {std::nullopt, "text/html\x01", "/", kRefused},
      {std::nullopt, std::nullopt, "/api/health", kPass},
      {"curl/8", "*/*", "/api/health", kPass},
  };
  for (const Case& c : cases) {
    auto answer = connect_app_gate(request_with(c.agent, c.accept), c.path, "<page>");
    // No answer means the request goes on; any status other than 200 is sorted under refused, and
    // the check for 403 below then catches a wrong one.
    Outcome got = !answer ? kPass : answer->result() == http::status::ok ? kPage : kRefused;
    EXPECT_EQ(got, c.outcome) << c.agent.value_or("-") << " | " << c.accept.value_or("-") << " | " << c.path;
    if (got == kPage) {
      EXPECT_EQ((*answer)[http::field::content_type], "text/html; charset=utf-8");
      EXPECT_EQ((*answer)[http::field::cache_control], "no-store");
      EXPECT_EQ(answer->body(), "<page>");
    }
    if (got == kRefused) {
      EXPECT_EQ(answer->result(), http::status::forbidden);
      EXPECT_TRUE(answer->body().empty());
    }
  }
}

// The keys have no leading slash, as cast_static passes them. index.html and other.html do exist
// here, so a 404 for them proves that a rule refused them and not that they were missing.
CastSettings settings_with_bundle() {
  CastSettings settings;
  settings.assets = [](std::string_view key) -> std::optional<CastAsset> {
    auto make = [](std::string mime, std::string bytes) {
      return CastAsset{std::move(mime), std::make_shared<const std::string>(std::move(bytes))};
    };
    if (key == "cast.html") return make("text/html", "<cast>");
    if (key == "index.html") return make("text/html", "<index>");
    if (key == "other.html") return make("text/html", "<other>");
    if (key == "assets/app.js") return make("text/javascript", "js");
    if (key == "logo.png") return make("image/png", "png");
    return std::nullopt;
  };
  return settings;
}

TEST(CastStatic, ServesTheViewerPageItsAliasesAndAssetsWithTheirCacheHeaders) {
  CastSettings settings = settings_with_bundle();
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* cache;
  };
  // All leading slashes are dropped, so "//stage" is still an alias, but a trailing one is kept
  // and turns "/stage/" into an unknown key. Only the file under assets/ gets the long-lived cache
  // header; logo.png has to be checked again.
  const Case cases[] = {
      {"/", 200, "<cast>", "no-cache"},          {"/cast", 200, "<cast>", "no-cache"},
      {"/stage", 200, "<cast>", "no-cache"},     {"//stage", 200, "<cast>", "no-cache"},
      {"/remote", 200, "<cast>", "no-cache"},    {"/musician", 200, "<cast>", "no-cache"},
      {"/audience", 200, "<cast>", "no-cache"},  {"/projector", 200, "<cast>", "no-cache"},
      {"/cast.html", 200, "<cast>", "no-cache"}, {"/assets/app.js", 200, "js", "public, max-age=31536000, immutable"},
      {"/logo.png", 200, "png", "no-cache"},     {"/index.html", 404, "", ""},
      {"/stage/", 404, "", ""},                  {"/other.html", 404, "", ""},
      {"/nothing.css", 404, "", ""},
  };
  for (const Case& c : cases) {
    HttpResponse r = cast_static(c.path, settings);
    EXPECT_EQ(r.result_int(), c.status) << c.path;
    EXPECT_EQ(r.body(), c.body) << c.path;
    // Beast reads an absent field as an empty string, so the empty entries also state that a 404
    // carries no Cache-Control.
    EXPECT_EQ(r[http::field::cache_control], c.cache) << c.path;
  }
  EXPECT_EQ(cast_static("/logo.png", settings)[http::field::content_type], "image/png");
  EXPECT_EQ(cast_static("/", CastSettings{}).result_int(), 404);  // a bundle without the page
}

// Goes through bundle_asset_lookup, so it fails if the slash put before the key no longer fits the
// keys of the bundle.
TEST(CastStatic, ServesTheEmbeddedBundle) {
  CastSettings settings;
  settings.assets = bundle_asset_lookup(config::embedded_asset_bundle());
  HttpResponse page = cast_static("/remote", settings);
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page[http::field::content_type], "text/html");
  EXPECT_NE(page.body().find("<html"), std::string::npos);
  EXPECT_EQ(cast_static("/index.html", settings).result_int(), 404);
  // A 404 without a body has no Content-Type, so this line also proves that the file is in the
  // bundle.
  EXPECT_EQ(cast_static("/console.js", settings)[http::field::content_type], "text/javascript");
  EXPECT_EQ(cast_static("/no-such-file.js", settings).result_int(), 404);
}

// A media path needs exactly one segment after the prefix, and a trailing slash is enough to miss
// a fixed route.
TEST(CastRoutes, MatchesPathsExactlyWithoutTheQuery) {
  EXPECT_EQ(match_route("/ws").id, RouteId::kWs);
  EXPECT_EQ(match_route("/api/remote/verify").method, http::verb::post);
  EXPECT_EQ(match_route("/media/abc").id, RouteId::kMedia);
  EXPECT_EQ(match_route("/media/").id, RouteId::kStatic);
  EXPECT_EQ(match_route("/media/a/b").id, RouteId::kStatic);
  EXPECT_EQ(match_route("/api/health/").id, RouteId::kStatic);
  Target t = split_target("/stage?pin=1234&x");
  EXPECT_EQ(t.path, "/stage");
  EXPECT_EQ(t.query, "pin=1234&x");
  // The lenient reader: "+" becomes a space and "%21" an exclamation mark. A key without "=" is
  // present with an empty value, unlike an absent key, and the broken "%zz" further down is kept
  // as written.
  EXPECT_EQ(query_value("q=a+b%21&type=x", "q"), "a b!");
  EXPECT_EQ(query_value("q", "q"), "");
  EXPECT_EQ(query_value("x=1", "q"), std::nullopt);
  EXPECT_EQ(query_value("q=%zz", "q"), "%zz");
}

TEST(CastRoutes, SermonSearchAnswersShortQueriesAtOnceAndPassesTheRestOn) {
  // Each query leaves fewer than two characters after decoding and trimming. "%C3%A9" is the
  // telling one: two bytes but one character, so a count of bytes would let it through.
  for (const char* query : {"", "q=", "q=%20a%20", "type=exact", "q=%C3%A9"}) {
    auto request = cast_sermon_search_request(query);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(request)) << query;
    HttpResponse& r = std::get<HttpResponse>(request);
    EXPECT_EQ(r.result_int(), 200) << query;
    EXPECT_EQ(r.body(), R"({"results":[],"totalCount":0})") << query;
  }
  // The shortest kind of query that passes: without its spaces "ét" has two characters in three
  // bytes.
  auto request = std::get<SermonSearchRequest>(cast_sermon_search_request("q=%20%C3%A9t%20"));
  EXPECT_EQ(request.q, "\xC3\xA9t");
  EXPECT_EQ(request.type, "exact");
  // An empty type that was sent is passed on as it is, while the line above gets "exact" because
  // none was sent.
  EXPECT_EQ(std::get<SermonSearchRequest>(cast_sermon_search_request("q=ab&type=")).type, "");

  // A query string that cannot be read is refused, not searched as loosely decoded text.
  for (const char* query : {"q=%ZZfaith", "q=%FF%FE", "q=faith%", "q=fa%4", "%FF=1&q=faith", "q=ok&type=%C3"}) {
    // The rows cover bad hex digits, bytes that are not UTF-8, a lone "%", an escape with one
    // digit, a bad key that the search does not use, and a character cut short in the type while q
    // is fine.
    auto refused = cast_sermon_search_request(query);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(refused)) << query;
    EXPECT_EQ(std::get<HttpResponse>(refused).result_int(), 400) << query;
  }

  RefusalLog failures("failed searches");
  // The outcome carries its own error text, yet the expected body holds only the fixed sentence,
  // so the detail must not reach the viewer. The keys come out in alphabetical order, not in the
  // order they were set.
  HttpResponse r = sermon_search_response({SermonSearchOutcomeKind::kFailure, {}, "Index not initialized"}, failures);
  EXPECT_EQ(r.result_int(), 503);
  EXPECT_EQ(r.body(), R"({"error":"Sermon search isn't ready on the computer.","results":[],"totalCount":0})");
  EXPECT_EQ(r[http::field::content_type], "application/json");
  // A default-constructed outcome counts as not ready, so a result that was never filled in cannot
  // pass for an empty search.
  EXPECT_EQ(sermon_search_response({}, failures).result_int(), 503);
  EXPECT_EQ(sermon_search_response({SermonSearchOutcomeKind::kNothingToSearch, {}, {}}, failures).body(),
            R"({"results":[],"totalCount":0})");
}

// White space at the ends goes, a run inside becomes one space, and one "*" is put at the very
// end, so only the last word is a prefix. Case and punctuation are left alone, and text of nothing
// but white space gives no search at all.
TEST(CastRoutes, ViewerWordsBecomeOneTextEndingInAPrefix) {
  // The words stay as typed; the search reads them with the index's tokenizer.
  EXPECT_EQ(viewer_search_text("  Amazing \t GRACE "), "Amazing GRACE*");
  EXPECT_EQ(viewer_search_text("God's"), "God's*");
  EXPECT_EQ(viewer_search_text("it\xE2\x80\x99s `x`"), "it\xE2\x80\x99s `x`*");
  EXPECT_EQ(viewer_search_text(" \t "), std::nullopt);
}

TEST(CastRoutes, JsonBodiesNeedTheirTypeAndMustParse) {
  HttpRequest request{http::verb::post, "/api/remote/verify", 11};
  request.body() = R"({"pin":"1234"})";
  // The body is good JSON, but no Content-Type is set yet, so the type is refused before the body
  // is parsed.
  auto refused = std::get<HttpResponse>(json_body(request));
  EXPECT_EQ(refused.result_int(), 415);
  EXPECT_EQ(refused.body(), "Expected request with `Content-Type: application/json`");

  // Mixed case and a parameter must not matter, and the next type is accepted for its "+json"
  // ending alone.
  request.set(http::field::content_type, "Application/JSON; charset=utf-8");
  EXPECT_TRUE(std::holds_alternative<Json>(json_body(request)));
  request.set(http::field::content_type, "application/vnd.cast+json");
  EXPECT_TRUE(std::holds_alternative<Json>(json_body(request)));

  // The second body is well formed, 128 arrays one inside the other, so its refusal shows that the
  // parser limits the depth of nesting.
  for (std::string body : {std::string("{pin"), std::string(128, '[') + std::string(128, ']')}) {
    request.body() = body;
    auto bad = std::get<HttpResponse>(json_body(request));
    EXPECT_EQ(bad.result_int(), 400);
    // Only the start of the text is compared; what follows it is the parser's own message.
    EXPECT_EQ(bad.body().rfind("Failed to parse the request body as JSON", 0), 0u) << bad.body();
  }
}

// The suffix counts only at the very end and with its dot, so "localhost" and "hall.localnet" stay
// whole.
TEST(CastRoutes, HostNameLosesEveryTrailingLocal) {
  EXPECT_EQ(strip_local_suffix("hall-pc.local"), "hall-pc");
  EXPECT_EQ(strip_local_suffix("hall-pc.local.local"), "hall-pc");
  EXPECT_EQ(strip_local_suffix("localhost"), "localhost");
  EXPECT_EQ(strip_local_suffix("hall.localnet"), "hall.localnet");
}

TEST(CastRoutes, ErrorKindsMapToStatusesAndCloseCodes) {
  EXPECT_EQ(cast_error_codes(CastErrorKind::kForbidden).status, http::status::forbidden);
  EXPECT_EQ(cast_error_codes(CastErrorKind::kPayloadTooLarge).status, http::status::payload_too_large);
  EXPECT_EQ(cast_error_codes(CastErrorKind::kPayloadTooLarge).close_code, boost::beast::websocket::close_code::too_big);
  EXPECT_EQ(cast_error_codes(CastErrorKind::kGoingAway).close_code, boost::beast::websocket::close_code::going_away);
  // A loopback probe makes the system choose a loopback source address, which is dropped. A failed
  // probe gives an empty list too, so this needs no network.
  EXPECT_EQ(cast_local_ips({boost::asio::ip::make_address("127.0.0.1"), 80}), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumenark::cast
