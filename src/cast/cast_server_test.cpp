// The cast service against real HTTP and WebSocket clients on loopback. Each test's service probes a
// block of ten ports found free for it, so another program holding 7777 changes nothing here.
#include "cast/cast_server.h"

#include <utility>  // before Asio

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "cast/live_sync.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "cast/viewer_work.h"
#include "search/app_state.h"
#include "search/library_index.h"
#include "search/testing/library_fixture.h"
#include "trovex/testing/index_fixture.h"

namespace lumenark::cast {
namespace {

using testing::FakeApp;
using testing::http_get;
using testing::http_post_json;
using testing::HttpCall;
using testing::WsClient;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Waits (up to a generous limit) until `condition` holds; answers whether it did.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// True once nothing listens on `port` any more (a stopped server closes its listener on its own
// strand, just after cast_stop returns).
bool port_free(std::uint16_t port) {
  asio::io_context io;
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v4(), ec);
  probe.set_option(tcp::acceptor::reuse_address(true), ec);
  probe.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (!ec) probe.listen(1, ec);
  return !ec;
}

CastSettings test_settings() {
  CastSettings settings;
  settings.route_probe = {asio::ip::make_address("127.0.0.1"), 80};  // never an outside address
  settings.default_pin = "2468";
  settings.pin_backoff_unit = std::chrono::milliseconds(1);
  settings.assets = [](std::string_view key) -> std::optional<CastAsset> {
    if (key != "cast.html") return std::nullopt;
    return CastAsset{"text/html", std::make_shared<const std::string>("<cast page>")};
  };
  return settings;
}

class CastServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ports.found()) GTEST_SKIP() << "no ten free ports in a row between 20000 and 32000 on this machine";
    first = ports.first();
    ports.release_all();
  }
  void TearDown() override {
    if (server) stop_cast_server(*server);
  }

  // The test settings, probing this test's own block of ports.
  CastSettings own_settings() {
    CastSettings s = test_settings();
    s.first_port = first;
    return s;
  }

  std::uint16_t start() { return start(own_settings()); }
  std::uint16_t start(CastSettings settings) {
    server = std::make_shared<CastServer>(std::move(settings));
    auto status = cast_start(app, *server);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.message());
    return status.ok() ? status->port : 0;
  }

  std::size_t devices() {
    auto status = cast_status_value(*server);
    return status ? status->devices : 0;
  }

  std::vector<std::string> cast_messages(std::size_t count) {
    std::vector<std::string> texts;
    for (const auto& event : app.wait_events(count)) {
      EXPECT_EQ(event.window, "main");
      EXPECT_EQ(event.event, "cast-message");
      texts.push_back(event.payload.get<std::string>());
    }
    return texts;
  }

  testing::PortBlock ports;
  std::uint16_t first = 0;
  FakeApp app{4, 16};  // the program's blocking pool has 16 threads
  std::shared_ptr<CastServer> server;
};

// Viewers search sermon paragraphs themselves: the first search opens the index, the words are
// cleaned and the last one is a prefix, exact mode unless the request says otherwise.
TEST_F(CastServerTest, SermonSearchOpensTheIndexAndSearchesSermonParagraphsOnly) {
  trovex::testing::TempDir root;
  shell::Paths paths;
  paths.roaming_data = (root.path() / "roaming").string();
  paths.resource_dir = (root.path() / "resources").string();
  app.set_paths(paths);
  auto state = std::make_shared<search::AppState>();
  app.mutable_states().manage(state);
  auto opened = [&] {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->index != nullptr;
  };
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  auto body_of = [&](const std::string& target) {
    auto reply = http_get(port, target);
    EXPECT_EQ(reply.status, 200) << target << " " << reply.body;
    return reply.body;
  };
  auto ids = [&](const std::string& target) {
    std::vector<std::string> out;
    const shell::Json answer = shell::Json::parse(body_of(target));
    for (const auto& result : answer["results"]) out.push_back(result["id"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  using Ids = std::vector<std::string>;

  // No installed index yet: the viewer learns only that search isn't ready.
  auto missing = http_get(port, "/api/sermons/search?q=faith");
  EXPECT_EQ(missing.status, 503);
  EXPECT_EQ(missing.body, R"({"error":"Sermon search isn't ready on the computer.","results":[],"totalCount":0})");

  search::testing::write_library_index(
      root.path() / "resources" / "prebuilt_index" / "search_index_v1",
      {{search::testing::paragraph("p1", "47-0412", "Faith", "Faith and hope abide"),
        search::testing::paragraph("p2", "47-0412", "Faith", "Faith is the hope of glory"),
        search::testing::paragraph("p3", "47-0412", "Faith", "They said the Lord's prayer"),
        search::testing::title_record("47-0412", "47-0412", "Faith Hope"),
        search::testing::verse("B-2", "1 Cor 13:13", "And now abideth faith hope charity")}});
  for (const char* target : {"/api/sermons/search", "/api/sermons/search?q=", "/api/sermons/search?q=%20a%20"}) {
    EXPECT_EQ(body_of(target), R"({"results":[],"totalCount":0})") << target;
  }
  EXPECT_FALSE(opened());
  EXPECT_EQ(body_of("/api/sermons/search?q=%27%27"), R"({"results":[],"totalCount":0})");
  EXPECT_TRUE(opened());

  EXPECT_EQ(ids("/api/sermons/search?q=faith%20HOP"), (Ids{"p1"}));
  EXPECT_EQ(ids("/api/sermons/search?q=FAITH%20%20hop"), (Ids{"p1"}));
  EXPECT_EQ(ids("/api/sermons/search?q=faith%20hop&type=loose"), (Ids{"p1", "p2"}));
  // The apostrophe stays: the search reads it as the index read the paragraph.
  EXPECT_EQ(ids("/api/sermons/search?q=lord%27s%20prayer"), (Ids{"p3"}));
  EXPECT_EQ(ids("/api/sermons/search?q=Lord%E2%80%99s%20pray"), (Ids{"p3"}));
  auto answer = shell::Json::parse(body_of("/api/sermons/search?q=fai&type=any"));
  EXPECT_EQ(answer["totalCount"], 2u);
  EXPECT_EQ(answer["results"][0].begin().key(), "source");
  for (const auto& result : answer["results"]) EXPECT_EQ(result["resultType"], "sermon-content");

  // More words than a search takes: the viewer is told so; 32 are searched.
  std::string words = "faith";
  for (int i = 0; i < 31; ++i) words += "%20hope";
  EXPECT_EQ(http_get(port, "/api/sermons/search?q=" + words).status, 200);
  auto too_long = http_get(port, "/api/sermons/search?q=" + words + "%20hope");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.body, R"({"error":"That search is too long: at most 32 words","results":[],"totalCount":0})");
}

// Viewers' searches hold two threads of the blocking pool at most: 32 more wait for a place holding
// none, the rest are turned away at once, and a waiting one is turned away after its wait. The
// console's own blocking work meanwhile runs at once.
TEST_F(CastServerTest, ViewerSearchesHoldTwoThreadsAtMostAndTheRestWaitOrAreTurnedAway) {
  trovex::testing::TempDir root;
  shell::Paths paths;
  paths.roaming_data = (root.path() / "roaming").string();
  paths.resource_dir = (root.path() / "resources").string();
  app.set_paths(paths);
  auto state = std::make_shared<search::AppState>();
  app.mutable_states().manage(state);
  search::testing::write_library_index(root.path() / "resources" / "prebuilt_index" / "search_index_v1",
                                       {{search::testing::paragraph("p1", "47-0412", "Faith", "Faith and hope")}});
  const std::uint16_t port = start();  // waiting searches give up after 5 s
  ASSERT_EQ(http_get(port, "/api/sermons/search?q=faith").status, 200);  // opens the index
  std::shared_ptr<ViewerWork> searches;
  {
    std::lock_guard lock(server->running_mutex);
    searches = server->running->shared->sermon_searches;
  }

  std::unique_lock library(state->mu);  // every search now waits for the library
  std::vector<std::future<testing::HttpReply>> replies;
  for (int i = 0; i < 40; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return http_get(port, "/api/sermons/search?q=faith"); }));
  }
  ASSERT_TRUE(eventually([&] { return searches->running() == 2 && searches->waiting() == 32; }));
  auto answered = [&] {
    return std::count_if(replies.begin(), replies.end(), [](auto& r) {
      return r.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  };
  ASSERT_TRUE(eventually([&] { return answered() == 6; }));
  auto console = std::make_shared<std::promise<void>>();
  app.runtime().spawn_blocking([] {}, [console](Status) { console->set_value(); });
  EXPECT_EQ(console->get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);

  // The waiting ones give up after their wait; then the library is free for the two running.
  ASSERT_TRUE(eventually([&] { return answered() == 38; }));
  library.unlock();
  int ok = 0, busy = 0;
  for (auto& reply : replies) {
    testing::HttpReply r = reply.get();
    ok += r.status == 200;
    if (r.status == 503) {
      ++busy;
      EXPECT_EQ(r.body, R"({"error":"Sermon search isn't ready on the computer.","results":[],"totalCount":0})");
      EXPECT_EQ(r.header("retry-after"), "5");
    }
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(busy, 38);
  EXPECT_TRUE(eventually([&] { return searches->running() == 0 && searches->waiting() == 0; }));
}

TEST_F(CastServerTest, ProbesTheTenPortsInOrder) {
  ASSERT_TRUE(ports.hold(first));
  EXPECT_EQ(start(), first + 1);
  stop_cast_server(*server);
  ASSERT_TRUE(eventually([&] { return ports.hold(first + 1); }));

  // A port another program took meanwhile is just as busy for the service.
  for (std::uint16_t port = first + 2; port < first + 10; ++port) (void)ports.hold(port);
  auto refused = cast_start(app, *server);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "No free network port for Wireless Cast (7777-7786).");
  EXPECT_FALSE(cast_status_value(*server).has_value());
}

TEST_F(CastServerTest, StartStatusStopAndStartAgainBeginAfresh) {
  std::uint16_t port = start();
  EXPECT_EQ(port, first);
  auto status = cast_status_value(*server);
  ASSERT_TRUE(status);
  EXPECT_EQ(cast_status_text(*status), R"({"port":)" + std::to_string(port) + R"(,"ips":[],"devices":0})");
  EXPECT_EQ(cast_start(app, *server)->port, port);  // already running: same server

  {
    WsClient viewer(port);
    ASSERT_TRUE(viewer.connected());
    ASSERT_TRUE(eventually([&] { return devices() == 1; }));
    publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"slide":3}})");
    ASSERT_EQ(viewer.read(), R"({"type":"LIVE_STATE","state":{"slide":3}})");
  }

  stop_cast_server(*server);
  stop_cast_server(*server);  // nothing runs: nothing happens
  EXPECT_FALSE(cast_status_value(*server).has_value());
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":1})");  // stopped: ignored
  ASSERT_TRUE(eventually([&] { return port_free(port); }));

  auto again = cast_start(app, *server);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->port, port);
  EXPECT_EQ(again->devices, 0u);
  EXPECT_EQ(http_get(port, "/api/sync/state").body, R"({"status":"idle"})");
  // No session opened in this run: a command without an id gets "cast_0".
  EXPECT_EQ(http_post_json(port, "/api/remote/command", R"({"pin":"2468","action":"next"})").status, 200);
  EXPECT_EQ(cast_messages(1).back(), R"({"action":"next","commandId":"cast_0","payload":null,"type":"REMOTE_COMMAND"})");
}

TEST_F(CastServerTest, PinIsTrimmedNeedsTwoCharactersAndTakesEffectAtOnce) {
  std::uint16_t port = start();
  auto valid = [&](const std::string& body) {
    return http_post_json(port, "/api/remote/verify", body).body == R"({"valid":true})";
  };
  EXPECT_TRUE(valid(R"({"pin":"2468"})"));  // the default

  struct Case {
    const char* pin;
    bool accepted;
  };
  const Case cases[] = {{" 42 ", true}, {" 4 ", false}, {"", false}, {"   ", false}, {"\xC3\xA9", false},
                        {"\xC3\xA9\xC3\xA9", true}};
  for (const Case& c : cases) {
    Status set = set_cast_pin(*server, c.pin);
    EXPECT_EQ(set.ok(), c.accepted) << c.pin;
    if (!set.ok()) {
      EXPECT_EQ(set.message(), "The PIN needs at least 2 characters.");
    }
  }
  // The last accepted PIN is in force at once; a refused one changed nothing.
  EXPECT_TRUE(valid("{\"pin\":\"\xC3\xA9\xC3\xA9\"}"));
  ASSERT_TRUE(set_cast_pin(*server, " 42 ").ok());
  EXPECT_TRUE(valid(R"({"pin":"42"})"));
  EXPECT_TRUE(valid(R"({"pin":"  42\t"})"));
  EXPECT_FALSE(valid(R"({"pin":"2468"})"));
  EXPECT_FALSE(valid(R"({"pin":42})"));
  EXPECT_FALSE(valid(R"({"pin":"4 2"})"));
  EXPECT_FALSE(valid(R"({})"));
  EXPECT_FALSE(valid(R"(["42"])"));

  // The stored PIN outlives the server.
  stop_cast_server(*server);
  ASSERT_TRUE(eventually([&] { return port_free(port); }));
  auto again = cast_start(app, *server);
  ASSERT_TRUE(again.ok());
  port = again->port;
  EXPECT_TRUE(valid(R"({"pin":"42"})"));
}

TEST_F(CastServerTest, AnswersRoutesThroughTheFiltersOverHttp) {
  std::uint16_t port = start();
  HttpCall browser;
  browser.headers = {{"User-Agent", "Mozilla/5.0"}, {"Accept", "text/html"}};
  auto page = testing::http_call(port, browser);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_NE(page.body.find("Open this in Lumenark Connect"), std::string::npos);

  HttpCall bare;
  bare.headers = {};
  bare.target = "/api/network-info";
  auto refused = testing::http_call(port, bare);
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.body.empty());
  bare.target = "/api/health";
  auto health = testing::http_call(port, bare);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("content-type"), "application/json");
  auto health_json = Json::parse(health.body);
  EXPECT_EQ(health_json["app"], "Lumenark");
  EXPECT_EQ(health_json["status"], "ok");
  EXPECT_EQ(health_json["version"], "0.1.0");
  EXPECT_EQ(health.body.rfind("{\"app\":", 0), 0u);

  EXPECT_EQ(http_get(port, "/api/network-info").body, R"({"connectedClients":0,"ips":[]})");
  auto viewer = http_get(port, "/stage?pin=2468");
  EXPECT_EQ(viewer.body, "<cast page>");
  EXPECT_EQ(viewer.header("cache-control"), "no-cache");
  HttpCall post_root;
  post_root.method = "POST";
  EXPECT_EQ(testing::http_call(port, post_root).body, "<cast page>");
  EXPECT_EQ(http_get(port, "/index.html").status, 404);

  EXPECT_EQ(http_get(port, "/live/sound").status, 400);  // not an upgrade
  EXPECT_EQ(http_get(port, "/api/sermons/search?q=%20a").body, R"({"results":[],"totalCount":0})");
  EXPECT_EQ(http_get(port, "/api/sermons/search?q=grace").status, 503);

  HttpCall wrong_method;
  wrong_method.method = "POST";
  wrong_method.target = "/api/health";
  EXPECT_EQ(testing::http_call(port, wrong_method).status, 405);
  EXPECT_EQ(http_get(port, "/api/remote/verify").status, 405);

  HttpCall no_type;
  no_type.method = "POST";
  no_type.target = "/api/remote/verify";
  no_type.body = R"({"pin":"2468"})";
  EXPECT_EQ(testing::http_call(port, no_type).status, 415);
  EXPECT_EQ(http_post_json(port, "/api/remote/command", "{\"pin\":").status, 400);
  auto too_large = http_post_json(port, "/api/remote/verify", std::string(1048577, ' '));
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"2468"})" + std::string(1048000, ' ')).status, 200);
}

TEST_F(CastServerTest, ViewersShareStateWithoutEchoAndRelayCommandsWithThePin) {
  std::uint16_t port = start();
  WsClient a(port), b(port), c(port);
  ASSERT_TRUE(a.connected() && b.connected() && c.connected());
  ASSERT_TRUE(eventually([&] { return devices() == 3; }));

  ASSERT_TRUE(a.send(R"({"type":"UPDATE_STATE","state":{"b":1,"a":[true,{"d":null,"c":"x"}]}})"));
  const std::string live = R"({"type":"LIVE_STATE","state":{"a":[true,{"c":"x","d":null}],"b":1}})";
  EXPECT_EQ(b.read(), live);
  EXPECT_EQ(c.read(), live);
  EXPECT_EQ(cast_messages(1)[0], live);
  auto sync = http_get(port, "/api/sync/state");
  EXPECT_EQ(sync.body, R"({"a":[true,{"c":"x","d":null}],"b":1})");
  EXPECT_EQ(sync.header("content-type"), "application/json");

  // Refused commands are dropped silently; the right one reaches everybody, the sender too.
  ASSERT_TRUE(b.send(R"({"type":"REMOTE_COMMAND","pin":"2469","action":"wrong"})"));
  ASSERT_TRUE(b.send(R"({"type":"REMOTE_COMMAND","pin":2468,"action":"number"})"));
  ASSERT_TRUE(b.send("not json"));
  ASSERT_TRUE(b.send(R"({"type":"REMOTE_COMMAND","pin":" 2468 ","action":"next","payload":{"n":2}})"));
  const std::string relayed = R"({"action":"next","commandId":"cast_3","payload":{"n":2},"type":"REMOTE_COMMAND"})";
  EXPECT_EQ(a.read(), relayed);  // a got no echo of its own state before this
  EXPECT_EQ(b.read(), relayed);
  EXPECT_EQ(c.read(), relayed);
  EXPECT_EQ(cast_messages(2)[1], relayed);

  // The console's own command goes out byte for byte and is not sent back to the console.
  const std::string console = R"({"type":"REMOTE_COMMAND", "action":"black" ,"commandId":7})";
  publish_cast_state(*server, console);
  EXPECT_EQ(a.read(), console);
  ASSERT_TRUE(c.send(R"({"type":"REMOTE_COMMAND","pin":"2468","commandId":7})"));
  EXPECT_EQ(a.read(), R"({"action":null,"commandId":7,"payload":null,"type":"REMOTE_COMMAND"})");
  EXPECT_EQ(app.events().size(), 3u);

  // A new viewer first gets exactly the stored state.
  {
    WsClient d(port);
    EXPECT_EQ(d.read(), live);
    ASSERT_TRUE(eventually([&] { return devices() == 4; }));
    d.close();
  }
  EXPECT_TRUE(eventually([&] { return devices() == 3; }));
  EXPECT_EQ(http_get(port, "/api/network-info").body, R"({"connectedClients":3,"ips":[]})");
}

TEST_F(CastServerTest, ViewerThatStopsReadingHoldsNobodyBackAndSkipsAsTheChannelLags) {
  std::uint16_t port = start();
  WsClient stalled(port, {}, 4096);
  WsClient fast1(port), fast2(port);
  ASSERT_TRUE(stalled.connected() && fast1.connected() && fast2.connected());
  ASSERT_TRUE(eventually([&] { return devices() == 3; }));

  const int kPublishes = 300;
  const std::string pad(128 * 1024, 'x');
  auto index_of = [](const std::optional<std::string>& text) {
    return text ? Json::parse(*text)["state"]["i"].get<int>() : -1;
  };
  for (int i = 0; i < kPublishes; ++i) {
    publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"i":)" + std::to_string(i) + R"(,"pad":")" + pad + "\"}}");
    ASSERT_EQ(index_of(fast1.read()), i);
    ASSERT_EQ(index_of(fast2.read()), i);
  }

  // What the stalled viewer had taken in before its buffers filled, then the newest 64.
  std::vector<int> seen;
  while (seen.empty() || seen.back() != kPublishes - 1) {
    int i = index_of(stalled.read());
    ASSERT_GE(i, 0);
    seen.push_back(i);
  }
  std::size_t prefix = 0;
  while (prefix < seen.size() && seen[prefix] == static_cast<int>(prefix)) ++prefix;
  ASSERT_EQ(seen.size() - prefix, 64u);
  for (std::size_t k = prefix; k < seen.size(); ++k) EXPECT_EQ(seen[k], kPublishes - 64 + static_cast<int>(k - prefix));
  EXPECT_LT(prefix, static_cast<std::size_t>(kPublishes - 64));
}

TEST_F(CastServerTest, WrongPinsBackOffPerPeerAndARightPinResets) {
  std::uint16_t port = start();
  const std::string peer = "127.0.0.2";
  auto verify = [&](const std::string& pin, const std::string& source) {
    return http_post_json(port, "/api/remote/verify", R"({"pin":")" + pin + "\"}", source).body;
  };
  for (int i = 0; i < 7; ++i) EXPECT_EQ(verify("0000", peer), R"({"valid":false})");
  EXPECT_EQ(http_post_json(port, "/api/remote/command", R"({"pin":"0000"})", peer).body,
            R"({"error":"Invalid Remote PIN"})");
  EXPECT_EQ(verify("2468", peer), R"({"valid":true})");  // after its delay, and the count starts over
  EXPECT_EQ(verify("2468", "127.0.0.3"), R"({"valid":true})");
  EXPECT_EQ(server->running->shared->pin_attempts.peer_count(), 0u);
}

// The right PIN checked by the peer 127.0.0.2 on a thread of its own; the client gives up after `limit`.
std::future<testing::HttpReply> right_pin_check_in_background(std::uint16_t port, std::chrono::seconds limit) {
  return std::async(std::launch::async, [port, limit] {
    HttpCall call;
    call.method = "POST";
    call.target = "/api/remote/verify";
    call.headers["Content-Type"] = "application/json";
    call.body = R"({"pin":"2468"})";
    call.source = "127.0.0.2";
    call.limit = limit;
    return testing::http_call(port, call);
  });
}

TEST_F(CastServerTest, APeerInBackOffStallsNoOtherSession) {
  CastSettings settings = own_settings();
  settings.pin_backoff_unit = std::chrono::hours(1);
  settings.limits.pin_wait_limit = std::chrono::hours(24);
  std::uint16_t port = start(settings);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"1"})", "127.0.0.2").body, R"({"valid":false})");
  }
  // The sixth check of that peer now waits an hour, on a socket and on an HTTP request.
  WsClient guesser(port, "127.0.0.2");
  // Its session is numbered once its handshake is done, which the client may see first.
  ASSERT_TRUE(eventually([&] { return devices() == 1; }));
  ASSERT_TRUE(guesser.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"late"})"));
  auto pending = right_pin_check_in_background(port, std::chrono::seconds(3));

  WsClient other(port, "127.0.0.3");
  EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"2468"})", "127.0.0.3").body, R"({"valid":true})");
  ASSERT_TRUE(other.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"now"})"));
  EXPECT_EQ(other.read(), R"({"action":"now","commandId":"cast_2","payload":null,"type":"REMOTE_COMMAND"})");
  EXPECT_EQ(pending.get().status, 0);  // the client gave up waiting; nobody else had to
}

TEST_F(CastServerTest, StopClosesViewerSessionsSoRemoteControlEnds) {
  std::uint16_t port = start();
  WsClient viewer(port);
  HttpCall keep_alive_client;  // plain HTTP clients are not devices
  ASSERT_EQ(http_get(port, "/api/health").status, 200);
  ASSERT_TRUE(eventually([&] { return devices() == 1; }));

  stop_cast_server(*server);
  (void)viewer.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"after-stop"})");
  EXPECT_EQ(viewer.read(), std::nullopt);
  EXPECT_EQ(viewer.close_code(), 1001);
  EXPECT_FALSE(viewer.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"after-close"})"));

  // A new run's event is the only one the console ever got.
  ASSERT_TRUE(eventually([&] { return port_free(port); }));
  auto again = cast_start(app, *server);
  ASSERT_TRUE(again.ok());
  WsClient next(again->port);
  ASSERT_TRUE(next.send(R"({"type":"UPDATE_STATE","state":0})"));
  auto texts = cast_messages(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], R"({"type":"LIVE_STATE","state":0})");
}

TEST_F(CastServerTest, StopEndsPinChecksWaitingOutTheirBackOff) {
  CastSettings settings = own_settings();
  settings.pin_backoff_unit = std::chrono::hours(1);
  settings.limits.pin_wait_limit = std::chrono::hours(24);
  std::uint16_t port = start(settings);
  auto shared = server->running->shared;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"1"})", "127.0.0.2").body, R"({"valid":false})");
  }
  WsClient guesser(port, "127.0.0.2");
  ASSERT_TRUE(eventually([&] { return shared->connected == 1; }));
  ASSERT_TRUE(guesser.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"late"})"));
  auto pending = right_pin_check_in_background(port, std::chrono::seconds(20));
  ASSERT_TRUE(eventually([&] { return shared->pin_attempts.misses("127.0.0.2") == 7; }));

  stop_cast_server(*server);
  EXPECT_EQ(pending.get().body, R"({"valid":false})");  // refused, not checked early
  EXPECT_EQ(guesser.read(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return shared->connected == 0; }));
  EXPECT_TRUE(app.events().empty());  // the waiting command was never relayed
}

TEST_F(CastServerTest, ReplacingAServerClosesItsViewers) {
  std::uint16_t port = start();
  WsClient viewer(port);
  ASSERT_TRUE(eventually([&] { return devices() == 1; }));
  // Two starts overlapped: the one that stores its run last drops the other.
  std::optional<RunningCast> first;
  {
    std::lock_guard lock(server->running_mutex);
    first = std::exchange(server->running, std::nullopt);
  }
  auto second = cast_start(app, *server);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->port, port + 1);  // the first run still listens
  first.reset();  // what the later start does to the run it finds stored
  EXPECT_EQ(viewer.read(), std::nullopt);
  EXPECT_EQ(viewer.close_code(), 1001);
}

TEST_F(CastServerTest, OversizedViewerMessageClosesItsSessionWith1009) {
  std::uint16_t port = start();
  WsClient viewer(port);
  ASSERT_TRUE(viewer.send(R"({"type":"UPDATE_STATE","state":")" + std::string(1048576, 'x') + "\"}"));
  EXPECT_EQ(viewer.read(), std::nullopt);
  EXPECT_EQ(viewer.close_code(), 1009);
  EXPECT_EQ(http_get(port, "/api/sync/state").body, R"({"status":"idle"})");
}

// Sends `request` on a raw connection and reads until the server ends it; answers what ended the
// read (end of stream when the server closed it, a timeout when the client gave up first).
boost::beast::error_code read_until_server_closes(std::uint16_t port, const std::string& request) {
  namespace beast = boost::beast;
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.expires_after(std::chrono::seconds(20));
  stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code e) {
    ec = e;
    if (e) return;
    asio::async_write(stream, asio::buffer(request), [&](beast::error_code we, std::size_t) { ec = we; });
  });
  io.run();
  io.restart();
  if (ec) return ec;
  std::vector<char> scratch(4096);
  std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code re, std::size_t) {
    if (re) {
      ec = re;
      return;
    }
    stream.async_read_some(asio::buffer(scratch), on_read);
  };
  stream.async_read_some(asio::buffer(scratch), on_read);
  io.run();
  return ec;
}

TEST_F(CastServerTest, IdleAndHalfSentHttpConnectionsAreClosed) {
  CastSettings settings = own_settings();
  settings.http_idle_timeout = std::chrono::milliseconds(200);
  std::uint16_t port = start(settings);
  const std::string health = std::string("GET /api/health HTTP/1.1\r\nHost: x\r\nUser-Agent: ") +
                             testing::kConnectAgent + "\r\n\r\n";
  for (const std::string& request : {std::string(), std::string("GET /api/health HTTP/1.1\r\nHost: x\r\n"), health}) {
    EXPECT_EQ(read_until_server_closes(port, request), boost::asio::error::eof) << request;
  }
}

TEST_F(CastServerTest, ADeadServerTaskForgetsOnlyItsOwnRun) {
  start();
  auto own = server->running->shared;
  cast_server_task_ended(*server, std::make_shared<CastShared>(server->settings), "an older run");
  EXPECT_TRUE(cast_status_value(*server).has_value());
  cast_server_task_ended(*server, own, "listener failed");
  EXPECT_FALSE(cast_status_value(*server).has_value());
}

// A peer outside the local network, in a network namespace of this test's own.
TEST(CastGuard, RefusesARealPeerOutsideTheLocalNetwork) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (std::system("ip link set lo up && ip addr add 203.0.113.5/32 dev lo && ip addr add 10.9.8.7/32 dev lo") != 0) {
      _exit(77);
    }
    int failures = 0;
    {
      FakeApp app;
      CastSettings settings = test_settings();
      settings.route_probe = {asio::ip::make_address("10.9.8.7"), 80};
      auto server = std::make_shared<CastServer>(settings);
      auto status = cast_start(app, *server);
      if (!status.ok()) _exit(10);
      if (status->ips != std::vector<std::string>{"10.9.8.7"}) ++failures;
      HttpCall outside;
      outside.target = "/api/health";
      outside.host = "203.0.113.5";
      outside.source = "203.0.113.5";
      auto refused = testing::http_call(status->port, outside);
      if (refused.status != 403 || !refused.body.empty()) ++failures;
      HttpCall inside;
      inside.target = "/api/health";
      inside.host = "10.9.8.7";
      inside.source = "10.9.8.7";
      if (testing::http_call(status->port, inside).status != 200) ++failures;
      stop_cast_server(*server);
    }
    _exit(failures);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  if (WEXITSTATUS(wstatus) == 77) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

}  // namespace
}  // namespace lumenark::cast
