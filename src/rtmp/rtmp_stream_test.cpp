// The streaming thread against a loopback server on our own protocol module, with generated program
// pictures and the real encoders: the bytes and time stamps of the tags, refusals and reconnection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/testing/command_harness.h"
#include "base/resolver.h"
#include "base/testing/held_resolver.h"
#include "program/testing/test_capture.h"
#include "rtmp/rtmp_commands.h"
#include "rtmp/rtmp_live.h"
#include "rtmp/rtmp_session.h"
#include "rtmp/rtmp_thread.h"
#include "rtmp/testing/fake_server.h"

namespace lumenark::rtmp {
namespace {

using shell::Json;
using testing::FakeRtmpServer;
using testing::message_values;

std::string command_name(const RtmpMessage& m) {
  if (m.type != kCommandAmf0 && m.type != kDataAmf0) return {};
  auto values = message_values(m);
  return values.empty() ? std::string() : values[0].string;
}

std::size_t count_type(const std::vector<RtmpMessage>& ms, std::uint8_t type) {
  return static_cast<std::size_t>(std::count_if(ms.begin(), ms.end(), [&](const RtmpMessage& m) { return m.type == type; }));
}

// A port nothing listens on: bound and closed again.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A loopback peer with a small receive buffer that reads `take` bytes every 200 ms (0: nothing) for
// `for_ms`, then closes.
class SlowPeer {
 public:
  SlowPeer(std::size_t take, int for_ms) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 16 * 1024;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 1);
    socklen_t n = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, take, for_ms] {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::vector<std::uint8_t> buffer(std::max<std::size_t>(take, 1));
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(for_ms);
      while (std::chrono::steady_clock::now() < end && !done_) {
        if (take != 0) (void)::recv(fd, buffer.data(), take, MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      ::close(fd);
    });
  }
  ~SlowPeer() {
    done_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A server that takes a little now and then: every send makes some progress, yet the write as a
// whole gives up 10 s after it began (each send restarting its own 10 s kept it going for as long as
// the server trickled), and nothing more is written on a stream cut inside a packet.
TEST(RtmpWrite, TheTimeOutBoundsAWriteAsAWhole) {
  using Clock = std::chrono::steady_clock;
  SlowPeer trickle(4096, 16000);  // about 20 KB a second
  Result<Socket> socket = rtmp_tcp_connect("127.0.0.1", trickle.port());
  ASSERT_TRUE(socket.ok()) << socket.message();
  RtmpTransport transport(std::move(*socket));
  const std::vector<std::uint8_t> big(4 << 20, 0x5A);
  const Clock::time_point began = Clock::now();
  std::optional<IoError> error = rtmp_write_all(transport, big);
  const auto took = Clock::now() - began;
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, IoError::Kind::kTimedOut) << error->text;
  // A time-out restarted by each partial send would run for the whole 200 s the trickle needs.
  EXPECT_GT(took, std::chrono::milliseconds(9900));
  EXPECT_LT(took, std::chrono::seconds(30));
  // The cut stream refuses at once rather than waiting out another time-out.
  const Clock::time_point again = Clock::now();
  EXPECT_TRUE(rtmp_write_all(transport, std::vector<std::uint8_t>(10, 1)).has_value());
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(5));
}

// A stop request cuts a write that waits for room short: it gives up a quarter of a second later.
TEST(RtmpWrite, AStopEndsAWaitingWriteAtOnce) {
  using Clock = std::chrono::steady_clock;
  SlowPeer deaf(0, 10000);
  Result<Socket> socket = rtmp_tcp_connect("127.0.0.1", deaf.port());
  ASSERT_TRUE(socket.ok()) << socket.message();
  RtmpTransport transport(std::move(*socket));
  const Clock::time_point began = Clock::now();
  transport.set_stop_check([&] { return Clock::now() - began > std::chrono::milliseconds(500); });
  std::optional<IoError> error = rtmp_write_all(transport, std::vector<std::uint8_t>(64 << 20, 0x5A));
  ASSERT_TRUE(error.has_value());
  // Without the stop the write would wait out its 10 s time-out.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
}

// A server that, once publishing is accepted, begins a 16 MiB message on 8,000 chunk streams in
// 64 KiB chunks and finishes none: the receive pump ends the connection with the decoder's error
// once their room passes the bound, and the decoder never holds much more than the bound.
TEST(RtmpReceive, MessagesBegunOnManyChunkStreamsEndTheConnectionAtTheBound) {
  FakeRtmpServer hostile({.chunk_size = 65536, .unfinished_streams = 8000});
  RtmpTarget target{"127.0.0.1", "live", "k", "rtmp://127.0.0.1/live", hostile.port(), false};
  AttemptOutcome opened = rtmp_open_connection(target);
  ASSERT_TRUE(opened.connection) << opened.failure->text;
  RtmpConnection& c = *opened.connection;
  PumpResult pumped = rtmp_send_pump(c, std::move(c.session.request_publishing("k")).value());
  ASSERT_TRUE(pumped.ok()) << pumped.message();
  ASSERT_FALSE(rtmp_publish(c).has_value());
  std::size_t most_held = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pumped.ok() && std::chrono::steady_clock::now() < end) {
    pumped = rtmp_receive_pump(c);
    most_held = std::max(most_held, c.session.decoder_held_bytes());
  }
  ASSERT_FALSE(pumped.ok()) << "the connection took the server's unfinished messages for 60 s";
  EXPECT_EQ(pumped.message(), "chunk error: the unfinished messages of the chunk streams passed 33554430 bytes");
  EXPECT_LE(most_held, kMaxUnfinishedBytes + 65536 + 4 * 8192);
}

class RtmpStreamTest : public ::testing::Test {
 protected:
  RtmpStreamTest() : harness_(register_rtmp_commands) { reset_rtmp_slot_for_test(); }
  ~RtmpStreamTest() override {
    harness_.call("rtmp_stop");
    for (int i = 0; i < 300 && rtmp_threads_running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reset_rtmp_slot_for_test();
  }
  Json call(const std::string& name, Json args = Json::object()) { return harness_.call(name, std::move(args)).json; }
  Json start(std::uint16_t port, std::uint32_t kbps = 1000) {
    return call("rtmp_start", {{"label", "broadcast"},
                               {"url", "rtmp://127.0.0.1:" + std::to_string(port) + "/live"},
                               {"key", "secret-key"},
                               {"bitrateKbps", kbps}});
  }
  Json wait_status(const std::function<bool(const Json&)>& done, int timeout_ms = 20000) {
    Json status;
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      status = call("rtmp_status");
      if (done(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "status never reached the expected state: " << status.dump();
    return status;
  }

  program::testing::ScopedTestCapture capture_;
  app::testing::CommandHarness harness_;
};

TEST_F(RtmpStreamTest, TagBytesAndTimeStamps) {
  FakeRtmpServer server;
  EXPECT_EQ(start(server.port())["phase"], "connecting");
  Json live = wait_status([](const Json& s) { return s["phase"] == "live"; });
  EXPECT_EQ(live["width"], 1280);
  EXPECT_EQ(live["height"], 720);
  ASSERT_TRUE(server.wait_for([](const auto& ms) { return count_type(ms, kAudio) >= 6 && count_type(ms, kVideo) >= 10; },
                              20000));
  call("rtmp_stop");
  ASSERT_TRUE(server.wait_for(
      [](const auto& ms) { return !ms.empty() && command_name(ms.back()) == "deleteStream"; }, 10000));
  wait_status([](const Json& s) { return s == Json::parse(R"({"phase":"off","running":false})"); });

  const std::vector<RtmpMessage> ms = server.messages();
  std::vector<std::string> commands;
  std::vector<const RtmpMessage*> video, audio;
  std::size_t first_late_video = 0, first_audio_tag = 0;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (std::string name = command_name(ms[i]); !name.empty()) commands.push_back(name);
    if (ms[i].type == kVideo) {
      video.push_back(&ms[i]);
      if (first_late_video == 0 && ms[i].timestamp >= 251) first_late_video = i;
    }
    if (ms[i].type == kAudio) {
      audio.push_back(&ms[i]);
      if (first_audio_tag == 0 && audio.size() == 2) first_audio_tag = i;
    }
  }
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
            (std::vector<std::string>{"connect", "createStream", "publish", "@setDataFrame"}));
  EXPECT_EQ(commands.back(), "deleteStream");
  for (const RtmpMessage& m : ms) {
    if (command_name(m) == "connect") EXPECT_EQ(message_values(m)[2].find("tcUrl")->string, "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live");
    if (command_name(m) == "publish") EXPECT_EQ(message_values(m)[3].string, "secret-key");
    if (command_name(m) == "@setDataFrame") {
      auto md = message_values(m);
      EXPECT_EQ(md[1].string, "onMetaData");
      EXPECT_EQ(md[2].find("width")->number, 1280);
      EXPECT_EQ(md[2].find("videodatarate")->number, 1000);
      EXPECT_EQ(md[2].find("encoder")->string, "Lumenark");
    }
  }

  // Sequence headers first, stamped 0; then a key frame near 250.
  ASSERT_GE(video.size(), 3u);
  EXPECT_EQ(video[0]->timestamp, 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(video[0]->payload.begin(), video[0]->payload.begin() + 6),
            (std::vector<std::uint8_t>{0x17, 0x00, 0, 0, 0, 0x01}));
  EXPECT_EQ(audio[0]->timestamp, 0u);
  EXPECT_EQ(audio[0]->payload, (std::vector<std::uint8_t>{0xAF, 0x00, 0x11, 0x90}));
  EXPECT_EQ(video[1]->payload[0], 0x17);
  EXPECT_EQ(video[1]->payload[1], 0x01);
  EXPECT_GE(video[1]->timestamp, 250u);
  EXPECT_LT(video[1]->timestamp, 400u);
  bool inter_seen = false;
  for (std::size_t i = 2; i < video.size(); ++i) {
    EXPECT_GT(video[i]->timestamp, video[i - 1]->timestamp);
    inter_seen |= video[i]->payload[0] == 0x27;
  }
  EXPECT_TRUE(inter_seen);
  // Sound: no pushed samples, so silent frames, stamped by their count, once a picture reached 251.
  ASSERT_GE(audio.size(), 5u);
  const std::uint32_t stamps[] = {0, 21, 42, 64};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(audio[1 + i]->timestamp, stamps[i]);
    EXPECT_EQ(audio[1 + i]->payload, (std::vector<std::uint8_t>{0xAF, 0x01, 0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C}));
  }
  EXPECT_GT(first_audio_tag, first_late_video);
}

// A pass that ran late (the observer holds one for 300 ms) is followed at once by a pass with the
// newest picture, not by the missed ticks sent back to back: no pass after it encodes a picture
// taken more than about a tick before (a queue of missed ticks would hand it one 250 ms old).
TEST_F(RtmpStreamTest, ALatePassSkipsTheTicksItMissed) {
  std::mutex mutex;
  std::condition_variable changed;
  int passes = 0;
  std::vector<std::optional<std::chrono::steady_clock::duration>> ages;  // of the ten passes after it
  set_pass_observer_for_test([&](const PassReport& pass) {
    std::unique_lock lock(mutex);
    ++passes;
    if (passes == 40) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (passes > 40 && ages.size() < 10) {
      ages.push_back(pass.picture_age);
      changed.notify_all();
    }
  });
  FakeRtmpServer server;
  start(server.port());
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return ages.size() == 10; });
  }
  // The loop holds the observer until it ends.
  call("rtmp_stop");
  for (int i = 0; i < 1000 && rtmp_threads_running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  set_pass_observer_for_test({});
  std::lock_guard lock(mutex);
  ASSERT_EQ(ages.size(), 10u);
  for (std::size_t i = 0; i < ages.size(); ++i) {
    ASSERT_TRUE(ages[i].has_value()) << i;
    EXPECT_LT(*ages[i], std::chrono::milliseconds(150))
        << "pass " << i + 1 << " after the late one: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(*ages[i]).count() << " ms";
  }
}

TEST_F(RtmpStreamTest, FirstConnectionFailuresAreFinal) {
  const std::uint16_t port = closed_port();
  start(port);
  Json failed = wait_status([](const Json& s) { return s["running"] == false; });
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["error"], "Could not reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  EXPECT_EQ(failed["attempt"], 0);
  EXPECT_TRUE(failed["on_air_s"].is_null());

  // A refusal of the key, even one worth a retry later, ends a session that never went live.
  FakeRtmpServer refusing({.refuse_publish_code = "NetStream.Publish.BadName"});
  start(refusing.port());
  failed = wait_status([](const Json& s) { return s["running"] == false; });
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["error"], "The server refused to publish: NetStream.Publish.BadName");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(refusing.connections(), 1u);
  EXPECT_EQ(failed.dump().find("secret-key"), std::string::npos);

  // A refusal inside another command, in its second object; and a connect answered with _error.
  FakeRtmpServer other({.refuse_publish_code = "NetStream.Publish.Denied", .refuse_in_other_command = true});
  start(other.port());
  failed = wait_status([](const Json& s) { return s["running"] == false; });
  EXPECT_EQ(failed["error"], "The server refused to publish: NetStream.Publish.Denied");
  FakeRtmpServer rejecting({.reject_connect = "Authentication failed"});
  start(rejecting.port());
  failed = wait_status([](const Json& s) { return s["running"] == false; });
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["error"], "The server refused the connection: Authentication failed");
}

TEST_F(RtmpStreamTest, ASilentServerTimesOutTheConnectWait) {
  FakeRtmpServer silent({.answer_connect = false});
  start(silent.port());
  Json failed = wait_status([](const Json& s) { return s["running"] == false; }, 16000);
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["error"], "The server never answered the connect request");
}

// A stop while a silent server leaves the connect request unanswered ends the stream within a
// second, not after the 12 s wait.
TEST_F(RtmpStreamTest, AStopDuringTheConnectWaitEndsAtOnce) {
  FakeRtmpServer silent({.answer_connect = false});
  start(silent.port());
  ASSERT_TRUE(silent.wait_for(
      [](const auto& ms) {
        return std::any_of(ms.begin(), ms.end(), [](const RtmpMessage& m) { return command_name(m) == "connect"; });
      },
      20000));
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(call("rtmp_stop")["phase"], "connecting");
  for (int i = 0; i < 2000 && rtmp_threads_running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
  EXPECT_EQ(call("rtmp_status").dump(), R"({"phase":"off","running":false})");
}

// A server name the name server does not answer for: a stop ends the stream within a second, and
// without one the look-up is given up at the connect time-out.
TEST_F(RtmpStreamTest, ANameLookUpEndsAtAStopOrAtTheConnectTimeOut) {
  lumenark::testing::HeldResolver names;
  const std::string host = std::string("ingest") + lumenark::testing::kHeldSuffix;
  auto start_at = [&](const std::string& name) {
    return call("rtmp_start", {{"label", "broadcast"}, {"url", "rtmp://" + name + ":1935/live"}, {"key", "k"}, {"bitrateKbps", 1000}});
  };
  start_at(host);
  for (int i = 0; i < 2000 && names.asked() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(names.asked(), 1);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(call("rtmp_stop")["phase"], "connecting");
  wait_status([](const Json& s) { return s["running"] == false; });
  const auto took = std::chrono::steady_clock::now() - stopping;
  EXPECT_LT(took, std::chrono::seconds(1)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(call("rtmp_status").dump(), R"({"phase":"off","running":false})");

  start_at("other" + std::string(lumenark::testing::kHeldSuffix));
  Json failed = wait_status([](const Json& s) { return s["running"] == false; }, 30000);
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["error"], "Could not reach other" + std::string(lumenark::testing::kHeldSuffix) + ":1935: " + kLookupTookTooLong);
}

TEST_F(RtmpStreamTest, ReconnectsAfterALostConnectionAndStopsWhileWaiting) {
  FakeRtmpServer server({.chunk_size = 4096});
  start(server.port());
  wait_status([](const Json& s) { return s["phase"] == "live" && s["frames"] > 10; });
  server.drop_connection();
  Json reconnecting = wait_status([](const Json& s) { return s["phase"] == "reconnecting"; });
  EXPECT_EQ(reconnecting["attempt"], 1);
  EXPECT_EQ(reconnecting["connected"], false);
  EXPECT_TRUE(reconnecting["kbps"].is_null());
  const std::uint64_t frames_before = reconnecting["frames"];
  Json again = wait_status([](const Json& s) { return s["phase"] == "live"; }, 10000);
  EXPECT_EQ(again["attempt"], 0);
  EXPECT_EQ(server.connections(), 2u);
  wait_status([&](const Json& s) { return s["frames"] > frames_before + 5; });

  // Lost again, and stopped during the wait: off at once, the slot emptied.
  server.drop_connection();
  wait_status([](const Json& s) { return s["phase"] == "reconnecting"; });
  EXPECT_EQ(call("rtmp_stop").dump(), R"({"phase":"off","running":false})");
  for (int i = 0; i < 1000 && rtmp_threads_running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rtmp_threads_running(), 0u);
  EXPECT_EQ(server.connections(), 2u);
}

// A server that stops reading a while after each publish, so the writes wait for room. The stall
// begins when the status's bytes stop growing (the last tag that went out whole). Within 2 s the
// status shows it: backlog with a warning, and fps fallen from its 30 a second. The write gives up
// 10 s after the stall began, as a whole, and the stream reconnects; a stop during the next stall
// ends the stream within a second, whatever the writes wait for.
TEST_F(RtmpStreamTest, AServerThatStopsReadingShowsAtOnceAndStopsAtOnce) {
  using Clock = std::chrono::steady_clock;
  FakeRtmpServer server({.stop_reading_after_ms = 1000});
  start(server.port(), 8000);  // enough to fill the socket buffers in a few seconds
  wait_status([](const Json& s) { return s["phase"] == "live"; });
  // Polls the status until `done`, noting when the bytes last grew.
  auto watch = [&](const std::function<bool(const Json&)>& done, Clock::time_point& grew) {
    std::uint64_t bytes = 0;
    Json status;
    for (const auto give_up = Clock::now() + std::chrono::seconds(30); Clock::now() < give_up;) {
      status = call("rtmp_status");
      if (status["bytes"] != bytes) {
        bytes = status["bytes"];
        grew = Clock::now();
      }
      if (done(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "status never reached the expected state: " << status.dump();
    return status;
  };

  // Each second without a picture sent takes a fifth off fps (its window is 5 s): the stall has shown
  // once fps lost a fifth.
  Clock::time_point grew;
  double fps_before = 0;
  Json stalled = watch(
      [&](const Json& s) {
        if (Clock::now() - grew < std::chrono::milliseconds(100) && s["fps"].is_number()) fps_before = s["fps"];
        return s["backlog"] == true && s["fps"].is_number() && s["fps"].get<double>() <= fps_before * 0.8;
      },
      grew);
  EXPECT_LT(Clock::now() - grew, std::chrono::milliseconds(3000)) << stalled.dump();  // 2 s, and a busy machine's slack
  // "dropping" wins when the machine was already too busy for 30 pictures a second.
  EXPECT_TRUE(stalled["warning"] == "backlog" || stalled["warning"] == "dropping") << stalled.dump();
  const Clock::time_point stall = grew;
  Json lost = watch([](const Json& s) { return s["phase"] == "reconnecting"; }, grew);
  EXPECT_EQ(lost["error"], "The connection stopped taking data");
  // The 10 s run from the last byte the kernel took, which can be a few seconds after the last whole
  // packet the status counted (loopback buffers keep growing); a time-out restarted by each partial send
  // took 30 s and more.
  EXPECT_LT(Clock::now() - stall, std::chrono::milliseconds(20000));
  EXPECT_GT(Clock::now() - stall, std::chrono::milliseconds(9500));

  watch([](const Json& s) { return s["phase"] == "live"; }, grew);
  watch([](const Json& s) { return s["backlog"] == true; }, grew);
  const Clock::time_point stopping = Clock::now();
  call("rtmp_stop");
  while (rtmp_threads_running() != 0 && Clock::now() - stopping < std::chrono::seconds(15))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
  EXPECT_EQ(call("rtmp_status").dump(), R"({"phase":"off","running":false})");
}

}  // namespace
}  // namespace lumenark::rtmp

namespace lumenark::rtmp {
namespace {

// A capture that never yields a picture and reports why.
class RtmpNoPictureTest : public ::testing::Test {
 protected:
  RtmpNoPictureTest() : harness_(register_rtmp_commands) {
    reset_rtmp_slot_for_test();
    previous_ = program::set_capture_loop([](shell::App&, const std::string&, std::shared_ptr<program::ProgramFeed> feed) {
      {
        std::lock_guard lock(feed->status_mutex);
        feed->status.error = "The Broadcast window is minimized";
      }
      while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      program::program_feed_ended(feed);
    });
  }
  ~RtmpNoPictureTest() override {
    harness_.call("rtmp_stop");
    for (int i = 0; i < 300 && rtmp_threads_running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    program::stop_program_feed();
    program::wait_for_capture_threads(std::chrono::seconds(10));
    program::set_capture_loop(std::move(previous_));
    reset_rtmp_slot_for_test();
  }
  Json start() {
    return harness_.call("rtmp_start", {{"label", "broadcast"}, {"url", "rtmp://127.0.0.1:9/live"}, {"key", "K"},
                                        {"bitrateKbps", 1000}})
        .json;
  }

  app::testing::CommandHarness harness_;
  program::CaptureLoop previous_;
};

TEST_F(RtmpNoPictureTest, StopDuringThePictureWaitLeavesTheSessionInTheSlot) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(harness_.call("rtmp_stop").json["phase"], "connecting");
  for (int i = 0; i < 2000 && rtmp_threads_running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rtmp_threads_running(), 0u);
  Json status = harness_.call("rtmp_status").json;
  EXPECT_EQ(status["phase"], "off");
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_EQ(status["target_kbps"], 1000);  // still the session's own status
}

TEST_F(RtmpNoPictureTest, NoPictureIn10SecondsFailsWithTheFeedsError) {
  start();
  Json status;
  for (int i = 0; i < 130; ++i) {
    status = harness_.call("rtmp_status").json;
    if (status["running"] == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status["phase"], "failed");
  EXPECT_EQ(status["error"], "The Broadcast window is minimized");
}

}  // namespace
}  // namespace lumenark::rtmp
