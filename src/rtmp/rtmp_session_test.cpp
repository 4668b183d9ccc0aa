/*
 * Checks the address parser, the status object, refusal texts, TLS server names and bitrate policy
 * by direct calls, then drives the start, status and stop commands through a command harness. For
 * the commands, the thread starter is replaced by one that only records what it was given, so no
 * server or network is needed. The tests then play the streaming thread themselves, writing phase,
 * error and running into the recorded session under its status lock. The session slot is
 * process-wide, so it is emptied before and after each command test.
 */
#include "rtmp/rtmp_session.h"

#include <gtest/gtest.h>

#include <system_error>

#include "app/testing/command_harness.h"
#include "rtmp/rtmp_commands.h"
#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_thread.h"

namespace lumenark::rtmp {
namespace {

using shell::Json;

TEST(RtmpAddress, Table) {
  struct Case {
    const char* url;
    const char* key;
    const char* error;  // nullptr: accepted
    const char* host = "";
    std::uint16_t port = 0;
    const char* application = "";
    const char* stream_key = "";
    const char* tc_url = "";
    bool tls = false;
  };
  // With a key given, the whole path is the application: "live/S". With an empty key, the last
  // path segment becomes the key, so "/live/S" gives "live" and "S", while "/live/" has no second
  // segment to use. Surrounding white space, U+3000 included, and a trailing slash are dropped.
  // The scheme is lowered in tc_url, but host, application and port text stay as typed, even
  // "+1935". Without a port, rtmp gets 1935 and rtmps 443.
  const Case cases[] = {
      {"rtmp://server/live", "K", nullptr, "server", 1935, "live", "K", "rtmp://server/live"},
      {"rtmp://server/live/S", "", nullptr, "server", 1935, "live", "S", "rtmp://server/live"},
      {"rtmp://server/live/S", "K", nullptr, "server", 1935, "live/S", "K", "rtmp://server/live/S"},
      {" \u3000RTMPS://server:8443/app/\t\n", "K", nullptr, "server", 8443, "app", "K", "rtmps://server:8443/app", true},
      {"rtmps://server/app", " K ", nullptr, "server", 443, "app", "K", "rtmps://server/app", true},
      {"RTMP://Server/Live", "K", nullptr, "Server", 1935, "Live", "K", "rtmp://Server/Live"},
      {"rtmp://server:+1935/live", "K", nullptr, "server", 1935, "live", "K", "rtmp://server:+1935/live"},
      {"rtmp://server:0/live", "K", nullptr, "server", 0, "live", "K", "rtmp://server:0/live"},
      {"rtmp://[::1]:1935/live", "K", nullptr, "[::1]", 1935, "live", "K", "rtmp://[::1]:1935/live"},
      {"rtmp://server", "K", kNoApplication},
      {"rtmp://server", "", kAddStreamKey},
      {"rtmp://server/live/", "", kAddStreamKey},
      {"rtmp://server/live", "   ", kAddStreamKey},
      {"rtmp://server//S", "", kNoApplication},
      {"http://server/live", "K", kBadScheme},
      {"rtmp:/server/live", "K", kBadScheme},
      {"ftp://server:x/live", "K", kBadScheme},
      {"rtmp://:abc/live", "K", kBadPort},
      {"rtmp://:1935/live", "K", kNoHost},
      {"rtmp://server:/live", "K", kBadPort},
      {"rtmp://server:65536/live", "K", kBadPort},
      {"rtmp://server:-1/live", "K", kBadPort},
      {"rtmp://server:+/live", "K", kBadPort},
  };
  for (const Case& c : cases) {
    Result<RtmpTarget> t = parse_rtmp_target(c.url, c.key);
    // A refused row has no target to look at, so it must skip the field checks below.
    if (c.error != nullptr) {
      ASSERT_FALSE(t.ok()) << c.url;
      EXPECT_EQ(t.message(), c.error) << c.url;
      continue;
    }
    // Has to be an ASSERT: the lines below dereference the result, which holds a target only on
    // success.
    ASSERT_TRUE(t.ok()) << c.url << ": " << t.message();
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->application, c.application) << c.url;
    EXPECT_EQ(t->stream_key, c.stream_key) << c.url;
    EXPECT_EQ(t->tc_url, c.tc_url) << c.url;
    EXPECT_EQ(t->tls, c.tls) << c.url;
  }
}

TEST(RtmpStatusObject, KeysInOrderAndLiveOnlyMeasures) {
  RtmpStatus s;
  s.phase = RtmpPhase::kLive;
  s.fps = 29.9f;
  s.kbps = 2500;
  s.warning = "backlog";
  s.on_air_start_ms = 1000;
  // Comparing the dumped text pins the key order as well as the values. Time on air is cut to
  // whole seconds: 62999 - 1000 = 61999 ms gives 61. The long fps value is 29.9f widened to
  // double.
  EXPECT_EQ(rtmp_status_object(s, 3000, 62999).dump(),
            R"({"attempt":0,"backlog":false,"bytes":0,"connected":false,"dropped":0,"dropped_pct":0,"error":null,)"
            R"("fps":29.899999618530273,"frames":0,"height":0,"kbps":2500,"on_air_s":61,"phase":"live",)"
            R"("publishing":false,"running":true,"target_kbps":3000,"warning":"backlog","width":0})");
  // Only the phase changes here; kbps, fps and warning are still set in the status, so the nulls
  // come from the phase alone.
  s.phase = RtmpPhase::kReconnecting;
  Json reconnecting = rtmp_status_object(s, 3000, 5000);
  EXPECT_TRUE(reconnecting["kbps"].is_null());
  EXPECT_TRUE(reconnecting["fps"].is_null());
  EXPECT_TRUE(reconnecting["warning"].is_null());
  EXPECT_EQ(reconnecting["on_air_s"], 4);
  // A set end replaces the current time: counted up to 9000 the answer would be 8.
  s.on_air_end_ms = 500;  // an end before the start counts as 0
  EXPECT_EQ(rtmp_status_object(s, 3000, 9000)["on_air_s"], 0);
  s.on_air_start_ms.reset();
  EXPECT_TRUE(rtmp_status_object(s, 3000, 9000)["on_air_s"].is_null());
}

// `permanent` true means no retry. "already" matches in either case, but "BadName" only as
// spelled, so the lower-case "netstream.publish.badname" is permanent and "badname already" is
// saved by its second word.
TEST(RtmpRefusal, OnlyBusyOrBadNameCodesAreWorthARetry) {
  const std::pair<const char*, bool> cases[] = {
      {"NetStream.Publish.BadName", false}, {"Already publishing", false}, {"ALREADY", false},
      {"NetStream.Publish.Denied", true},   {"netstream.publish.badname", true}, {"badname already", false},
  };
  for (const auto& [code, permanent] : cases) {
    RtmpFailure f = rtmp_publish_refusal_text(code);
    EXPECT_EQ(f.permanent, permanent) << code;
    EXPECT_EQ(f.text, std::string("The server refused to publish: ") + code);
  }
}

TEST(RtmpTls, ServerNames) {
  EXPECT_TRUE(tls_server_name("127.0.0.1")->is_ip);
  EXPECT_TRUE(tls_server_name("[::1]")->is_ip);
  EXPECT_FALSE(tls_server_name("live-1.example.com")->is_ip);
  // 63 characters is the longest label allowed; the list below refuses 64, along with empty labels
  // at the start, middle and end, so a trailing dot is refused too.
  EXPECT_TRUE(tls_server_name(std::string(63, 'a') + ".com").ok());
  for (std::string bad : {std::string("under_score.com"), std::string("a..b"), std::string(64, 'a'), std::string(".a"),
                          std::string("a."), std::string(254, 'a')}) {
    auto name = tls_server_name(bad);
    ASSERT_FALSE(name.ok()) << bad;
    EXPECT_EQ(name.message(), bad + " is not a valid server name");
  }
}

TEST(RtmpPolicy, SizeAndBackOff) {
  EXPECT_EQ(stream_size(3000), (std::pair{1280u, 720u}));
  EXPECT_EQ(stream_size(3001), (std::pair{1920u, 1080u}));
  // The wait doubles from 2 s and is capped at 15 s: the fourth attempt would otherwise wait 16 s.
  const std::pair<std::uint32_t, int> delays[] = {{1, 2000}, {2, 4000}, {3, 8000}, {4, 15000}, {9, 15000}};
  for (auto [attempt, ms] : delays) EXPECT_EQ(reconnect_delay(attempt).count(), ms);
}

// The commands with a stand-in thread that records its target and leaves the session to the test.
class RtmpCommandsTest : public ::testing::Test {
 protected:
  RtmpCommandsTest() : harness_(register_rtmp_commands) {
    reset_rtmp_slot_for_test();
    set_rtmp_thread_starter_for_test([this](shell::App&, const std::string&, RtmpTarget target,
                                            std::shared_ptr<RtmpSession> session) {
      // Throws before recording, so `targets_` counts only the starts that succeeded.
      if (cannot_start_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      targets_.push_back(target);
      // Sharing ownership lets a test read the session after the slot has let go of it.
      session_ = std::move(session);
    });
  }
  ~RtmpCommandsTest() override {
    // The starter captures `this`, so it must be gone before the fixture is.
    set_rtmp_thread_starter_for_test({});
    reset_rtmp_slot_for_test();
  }
  Json call(const std::string& name, Json args = Json::object()) { return harness_.call(name, std::move(args)).json; }
  Json start(const std::string& url, std::uint32_t kbps = 3000) {
    return call("rtmp_start", {{"label", "broadcast"}, {"url", url}, {"key", "K"}, {"bitrateKbps", kbps}});
  }

  app::testing::CommandHarness harness_;
  std::vector<RtmpTarget> targets_;
  // From the latest successful start; a refused one leaves the earlier session here.
  std::shared_ptr<RtmpSession> session_;
  bool cannot_start_ = false;  // the starter throws, as std::thread does when no thread can be made
};

TEST_F(RtmpCommandsTest, StartStatusStop) {
  EXPECT_EQ(call("rtmp_status").dump(), R"({"phase":"off","running":false})");
  EXPECT_EQ(start("ftp://x").dump(),
            R"({"error":"The server address must start with rtmp:// or rtmps://","phase":"failed","running":false})");
  // The refused address was answered as failed without putting a session in the slot.
  EXPECT_EQ(call("rtmp_status").dump(), R"({"phase":"off","running":false})");

  Json started = start("rtmp://server/live", 0);
  EXPECT_EQ(started["phase"], "connecting");
  EXPECT_EQ(started["running"], true);
  // A bitrate of 0 is raised to the minimum of 500.
  EXPECT_EQ(started["target_kbps"], 500);
  ASSERT_EQ(targets_.size(), 1u);
  EXPECT_EQ(targets_[0].stream_key, "K");
  // A running stream is left alone, whatever the new address says.
  EXPECT_EQ(start("rtmp://other/app", 50000)["target_kbps"], 500);
  EXPECT_EQ(targets_.size(), 1u);

  // Reconnecting: stop turns it off at once and empties the slot.
  with_rtmp_status(*session_, [](RtmpStatus& s) { s.phase = RtmpPhase::kReconnecting; });
  EXPECT_EQ(call("rtmp_stop").dump(), R"({"phase":"off","running":false})");
  EXPECT_TRUE(rtmp_stop_requested(*session_));

  // A failed session stays readable until a start replaces it.
  start("rtmp://server/live", 50000);
  EXPECT_EQ(targets_.size(), 2u);
  with_rtmp_status(*session_, [](RtmpStatus& s) {
    s.running = false;
    s.phase = RtmpPhase::kFailed;
    s.error = "old";
  });
  EXPECT_EQ(call("rtmp_status")["error"], "old");
  Json replaced = start("rtmp://server/live", 3000);
  // A null error shows that the new session began with a fresh status.
  EXPECT_TRUE(replaced["error"].is_null());
  EXPECT_EQ(replaced["target_kbps"], 3000);
  // A live session is only asked to stop; its thread takes it out of the slot.
  with_rtmp_status(*session_, [](RtmpStatus& s) { s.phase = RtmpPhase::kLive; });
  EXPECT_EQ(call("rtmp_stop")["phase"], "live");
  EXPECT_TRUE(rtmp_stop_requested(*session_));
  EXPECT_EQ(call("rtmp_status")["running"], true);
}

// A thread that cannot start: the failure is the answer and the slot keeps what it held, so no
// session says "connecting" with nothing behind it and the next start is not turned away.
TEST_F(RtmpCommandsTest, AThreadThatCannotStartLeavesTheSlotAsItWas) {
  // Built from the error code the starter throws, because the wording belongs to the platform's
  // library.
  const std::string refusal =
      kThreadDidNotStart + std::make_error_code(std::errc::resource_unavailable_try_again).message();
  cannot_start_ = true;
  Json answer = start("rtmp://server/live");
  EXPECT_EQ(answer, Json({{"error", refusal}, {"phase", "failed"}, {"running", false}}));
  EXPECT_EQ(call("rtmp_status").dump(), R"({"phase":"off","running":false})");

  // A finished session in the slot stays there, still showing its own end.
  cannot_start_ = false;
  start("rtmp://server/live");
  with_rtmp_status(*session_, [](RtmpStatus& s) {
    s.running = false;
    s.phase = RtmpPhase::kFailed;
    s.error = "old";
  });
  cannot_start_ = true;
  // The answer carries the new failure, while the status read next must still show the old one.
  EXPECT_EQ(start("rtmp://server/live")["error"], refusal);
  Json status = call("rtmp_status");
  EXPECT_EQ(status["phase"], "failed");
  EXPECT_EQ(status["error"], "old");

  cannot_start_ = false;
  EXPECT_EQ(start("rtmp://server/live")["phase"], "connecting");
  // Four starts, two of which threw: only the other two reached the recording.
  EXPECT_EQ(targets_.size(), 2u);
}

}  // namespace
}  // namespace lumenark::rtmp
