// The cast service's bounds against real clients on loopback: connection and session caps, pings to
// silent viewers, sessions whose viewer sent its close frame, the body memory budget, HEAD, and the
// deadline and shared budget of PIN checks. The limits are made small and the times short. Each test
// runs the service on a block of free ports of its own.
#include <utility>  // before Asio

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cast/cast_server.h"
#include "cast/console_lanes.h"
#include "cast/live_sync.h"
#include "cast/media_relay.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/cast_server_fixture.h"
#include "cast/testing/fake_app.h"

namespace lumenark::cast {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::http_post_json;
using testing::eventually;
using testing::post;
using testing::RawClient;

// The right PIN padded to `size` bytes of JSON.
std::string padded_pin_body(std::size_t size) {
  std::string body = R"({"pin":"2468","pad":")";
  body += std::string(size - body.size() - 2, 'x');
  return body + "\"}";
}

class CastLimitsTest : public testing::CastServerFixture {};

TEST_F(CastLimitsTest, ConnectionsAndSessionsAreCappedAndTheRestAnswered503) {
  CastSettings s = settings();
  s.limits.max_connections = 6;
  s.limits.max_connections_per_address = 3;
  s.limits.max_sessions = 2;
  const std::uint16_t port = start(s);

  // Each holds a request in progress (an idle one would give its place to a newcomer).
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
    ASSERT_TRUE(held.back()->send("GET /api/health HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return open_connections() == 3; }));
  RawClient fourth_from_one_address(port, "127.0.0.2");
  EXPECT_EQ(fourth_from_one_address.read(5s).rfind("HTTP/1.1 503", 0), 0u);

  // Sessions: two are taken, the third upgrade is refused before it is upgraded.
  auto viewer_a = std::make_unique<RawClient>(port, "127.0.0.3");
  RawClient viewer_b(port, "127.0.0.3");
  ASSERT_TRUE(viewer_a->upgrade());
  ASSERT_TRUE(viewer_b.upgrade());
  RawClient viewer_c(port, "127.0.0.3");
  ASSERT_TRUE(viewer_c.send(std::string("GET /ws HTTP/1.1\r\nHost: x\r\nUser-Agent: ") + testing::kConnectAgent +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                            "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  EXPECT_EQ(viewer_c.read(5s, "\r\n\r\n").rfind("HTTP/1.1 503", 0), 0u);
  EXPECT_EQ(shared->connected, 2u);
  // The refused viewer waits idle for its next request, then begins one; both steps are seen.
  ASSERT_TRUE(eventually([&] { return shared->admission.idle() == 1; }));
  ASSERT_TRUE(viewer_c.send("GET /api/health HTTP/1.1\r\n"));

  // Six connections are open, none of them idle.
  ASSERT_TRUE(eventually([&] { return open_connections() == 6 && shared->admission.idle() == 0; }));

  // Places come back as connections end.
  held.clear();
  viewer_a.reset();
  ASSERT_TRUE(eventually([&] { return open_connections() == 2 && shared->connected == 1; }));
  EXPECT_EQ(testing::http_get(port, "/api/health").status, 200);
  RawClient viewer_d(port, "127.0.0.3");
  EXPECT_TRUE(viewer_d.upgrade());
}

TEST_F(CastLimitsTest, SilentViewerIsPingedAndThenClosed) {
  CastSettings s = settings();
  s.limits.ping_after = 150ms;
  const std::uint16_t port = start(s);
  RawClient viewer(port);
  ASSERT_TRUE(viewer.upgrade());
  ASSERT_TRUE(eventually([&] { return shared->connected == 1; }));
  const std::string got = viewer.read(2s, "\x89");
  EXPECT_NE(got.find('\x89'), std::string::npos) << "no ping came";
  EXPECT_TRUE(viewer.closed_by_server(5s));
  EXPECT_TRUE(eventually([&] { return shared->connected == 0 && open_connections() == 0; }));
}

TEST_F(CastLimitsTest, ViewerThatSentItsCloseFrameButKeepsTheConnectionIsClosed) {
  CastSettings s = settings();
  s.limits.close_after_close_frame = 200ms;
  const std::uint16_t port = start(s);
  RawClient viewer(port);
  ASSERT_TRUE(viewer.upgrade());
  ASSERT_TRUE(eventually([&] { return shared->connected == 1; }));
  ASSERT_TRUE(viewer.send(testing::ws_client_frame(0x8, std::string("\x03\xe8", 2))));
  // The viewer neither reads the answer nor closes its side.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(eventually([&] { return shared->connected == 0 && open_connections() == 0; }));
  EXPECT_TRUE(viewer.closed_by_server(5s));
}

TEST_F(CastLimitsTest, BodiesBeingReadShareOneMemoryBudget) {
  CastSettings s = settings();
  s.limits.body_budget_bytes = 1000000;
  const std::uint16_t port = start(s);

  auto slow = std::make_unique<RawClient>(port, "127.0.0.2");
  ASSERT_TRUE(slow->send(post("/api/remote/verify", "{\"pin\"", 900000)));
  ASSERT_TRUE(eventually([&] { return shared->body_bytes == 900000; }));
  RawClient over(port, "127.0.0.3");
  ASSERT_TRUE(over.send(post("/api/remote/verify", "", 200000)));
  EXPECT_EQ(over.read(5s, "\r\n\r\n").rfind("HTTP/1.1 503", 0), 0u);
  EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"2468"})").body, R"({"valid":true})");

  // Once the slow body's client is gone its share is free again, and a large body is read whole.
  ASSERT_TRUE(slow->send(std::string(1000, ' ')));
  slow.reset();
  ASSERT_TRUE(eventually([&] { return shared->body_bytes == 0; }));
  EXPECT_EQ(http_post_json(port, "/api/remote/verify", padded_pin_body(900000)).body, R"({"valid":true})");
  // The share is given back once the handler is done, which may be just after the client has its answer.
  EXPECT_TRUE(eventually([&] { return shared->body_bytes == 0; }));
}

TEST_F(CastLimitsTest, HeadAnswersTheHeadersOfGetAlone) {
  const std::uint16_t port = start(settings());
  const std::string get_body = testing::http_get(port, "/api/health").body;
  RawClient client(port);
  ASSERT_TRUE(client.send(std::string("HEAD /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  const std::string answer = client.read(5s);
  ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(get_body.size()) + "\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.size(), answer.find("\r\n\r\n") + 4) << "a body followed the headers";

  RawClient post_route(port);
  ASSERT_TRUE(post_route.send(std::string("HEAD /api/remote/verify HTTP/1.1\r\nHost: x\r\nUser-Agent: ") +
                              testing::kConnectAgent + "\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(post_route.read(5s).rfind("HTTP/1.1 405", 0), 0u);
}

TEST_F(CastLimitsTest, PinWaitsHaveADeadlineAndEndWithTheirClient) {
  CastSettings s = settings();
  s.pin_backoff_unit = 10min;
  s.limits.pin_wait_limit = 15min;
  const std::uint16_t port = start(s);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"1"})", "127.0.0.2").body, R"({"valid":false})");
  }
  {
    // The sixth check waits ten minutes; its client leaves at once and takes the connection along
    // (with a wrong PIN, which keeps its miss).
    RawClient leaving(port, "127.0.0.2");
    ASSERT_TRUE(leaving.send(post("/api/remote/verify", R"({"pin":"1357"})", 14)));
    ASSERT_TRUE(eventually([&] { return shared->pin_attempts.misses("127.0.0.2") == 6; }));
  }
  EXPECT_TRUE(eventually([&] { return open_connections() == 0; }));
  // The seventh would wait beyond the limit: refused at once, nothing reserved.
  const auto asked = std::chrono::steady_clock::now();
  testing::HttpReply refused = http_post_json(port, "/api/remote/verify", R"({"pin":"2468"})", "127.0.0.2");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Too many PIN attempts. Try again later.");
  EXPECT_EQ(shared->pin_attempts.misses("127.0.0.2"), 6u);
}

TEST_F(CastLimitsTest, WrongPinsFromManyAddressesSpendOneSharedBudget) {
  CastSettings s = settings();
  s.limits.pin_budget = PinBudget{1h, 3, 60};
  s.limits.pin_wait_limit = 100ms;
  const std::uint16_t port = start(s);
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"0000"})", source).body, R"({"valid":false})");
  }
  // A fresh address with the right PIN now waits for the next token (a minute away): refused.
  EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"2468"})", "127.0.0.5").status, 503);
  testing::WsClient viewer(port, "127.0.0.6");
  ASSERT_TRUE(viewer.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"next"})"));
  ASSERT_TRUE(viewer.send(R"({"type":"UPDATE_STATE","state":1})"));
  EXPECT_EQ(app.wait_events(1).at(0).payload.get<std::string>(), R"({"type":"LIVE_STATE","state":1})");
  EXPECT_EQ(app.events().size(), 1u);  // the command was not relayed
}

// A scan spends the shared budget, but the operator's phone, which gave the right PIN before, keeps
// remote control; a phone new to the service waits for a token (a minute away, beyond the limit).
TEST_F(CastLimitsTest, AnAddressThatGaveTheRightPinBeforeIsNotHeldByTheSharedBudget) {
  CastSettings s = settings();
  s.limits.pin_budget = PinBudget{1h, 20, 60};
  s.limits.pin_wait_limit = 100ms;
  const std::uint16_t port = start(s);
  const std::string right = R"({"pin":"2468","action":"next","commandId":"phone-1"})";
  ASSERT_EQ(http_post_json(port, "/api/remote/command", right, "127.0.0.9").status, 200);
  for (int i = 0; i < 30; ++i) {
    const std::string source = "127.0.1." + std::to_string(1 + i);
    EXPECT_NE(http_post_json(port, "/api/remote/verify", R"({"pin":"0000"})", source).body, R"({"valid":true})");
  }
  EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"2468"})", "127.0.0.10").status, 503);

  const auto asked = std::chrono::steady_clock::now();
  testing::HttpReply phone =
      http_post_json(port, "/api/remote/command", R"({"pin":"2468","action":"next","commandId":"phone-2"})", "127.0.0.9");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(phone.status, 200);
  EXPECT_EQ(phone.body, R"({"ok":true})");
  testing::WsClient viewer(port, "127.0.0.9");
  ASSERT_TRUE(viewer.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"next","commandId":"phone-3"})"));
  const auto events = app.wait_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events[2].payload.get<std::string>().find("phone-3"), std::string::npos);
}

// The console's page is busy. A TV's media request its queue has no room for is answered 503 at
// once rather than after its whole wait; a remote command goes before every request already waiting
// and its POST is answered once the console has it; one the console cannot take within 2 s is
// answered 503 and never reaches the console or a viewer later.
TEST_F(CastLimitsTest, RemoteCommandsGoFirstAndAreHandedOverOrRefusedNeverLate) {
  CastSettings s = settings();
  s.media_wait = 60s;
  const std::uint16_t port = start(s);
  testing::WsClient viewer(port, "127.0.0.9");
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(eventually([&] { return shared->connected == 1; }));
  app.hold_events();

  // 70 requests from two addresses: 64 wait in their lane, the 6 oldest are pushed out.
  const std::size_t room = viewer_request_lane().max_waiting;
  std::vector<std::future<testing::HttpReply>> media;
  for (int i = 0; i < 70; ++i) {
    media.push_back(std::async(std::launch::async, [port, i] {
      testing::HttpCall call;
      call.target = "/media/item" + std::to_string(i);
      call.source = i % 2 ? "127.0.0.2" : "127.0.0.3";
      call.limit = 60s;
      return testing::http_call(port, call);
    }));
  }
  auto answered = [&] {
    return std::count_if(media.begin(), media.end(), [](auto& reply) {
      return !reply.valid() || reply.wait_for(0s) == std::future_status::ready;
    });
  };
  ASSERT_TRUE(eventually([&] { return answered() == static_cast<long>(70 - room); }, 20s));
  std::size_t waiting = 0;
  for (int i = 0; i < 70; ++i) waiting += shared->media.waiting("item" + std::to_string(i));
  EXPECT_EQ(waiting, room);
  for (auto& reply : media) {
    if (reply.wait_for(0s) == std::future_status::ready) EXPECT_EQ(reply.get().status, 503);
  }

  // A command sent now is the console's next event, and answered once handed over.
  auto command = std::async(std::launch::async, [port] {
    return http_post_json(port, "/api/remote/command", R"({"pin":"2468","action":"next","commandId":"first"})");
  });
  ASSERT_TRUE(eventually([&] { return app.held_in(remote_command_lane().name) == 1; }));
  EXPECT_EQ(command.wait_for(100ms), std::future_status::timeout) << "answered before the console had it";
  ASSERT_TRUE(app.deliver_next());
  EXPECT_EQ(command.get().body, R"({"ok":true})");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].lane, remote_command_lane().name);
  EXPECT_NE(app.events()[0].payload.get<std::string>().find("first"), std::string::npos);
  EXPECT_NE(viewer.read().value_or("").find("first"), std::string::npos);

  // Not taken within 2 s: refused, and skipped when the page comes back.
  testing::HttpReply late =
      http_post_json(port, "/api/remote/command", R"({"pin":"2468","action":"next","commandId":"late"})");
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(late.body, "Lumenark didn't take the command in time; it was not carried out.");
  while (app.deliver_next()) {
  }
  for (const auto& event : app.events()) {
    EXPECT_EQ(event.payload.dump().find("late"), std::string::npos) << "carried out after it was refused";
  }
  EXPECT_EQ(app.events().size(), 1 + room);
  publish_cast_state(*server, R"({"type":"REMOTE_COMMAND","action":"marker"})");
  EXPECT_EQ(viewer.read().value_or(""), R"({"type":"REMOTE_COMMAND","action":"marker"})");

  // The requests the console was asked for are answered by its items.
  for (int i = 0; i < 70; ++i) {
    const shell::Bytes png = {'P'};
    ASSERT_TRUE(store_cast_media(*server, "item" + std::to_string(i), "image/png",
                                 Result<const shell::Bytes*>(&png)).ok());
  }
  for (auto& reply : media) {
    if (reply.valid()) EXPECT_EQ(reply.get().status, 200);
  }
}

}  // namespace
}  // namespace lumenark::cast
