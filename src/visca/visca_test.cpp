#include "visca/visca.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/testing/command_harness.h"
#include "base/testing/held_resolver.h"
#include "visca/testing/fake_camera.h"
#include "visca/visca_commands.h"

namespace lumenark::visca {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FakeCamera;
using Clock = std::chrono::steady_clock;

const Bytes kResetBytes = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};

TEST(ViscaCommandBytes, MapsEveryOrderToItsPayload) {
  struct Case {
    PtzMove move;
    Bytes want;
  };
  const Case cases[] = {
      {{PanTilt{1, 0}}, {0x81, 0x01, 0x06, 0x01, 0x18, 0x01, 0x02, 0x03, 0xFF}},
      {{PanTilt{-0.5f, 0.25f}}, {0x81, 0x01, 0x06, 0x01, 0x0D, 0x06, 0x01, 0x01, 0xFF}},
      {{PanTilt{0.3f, -1.7f}}, {0x81, 0x01, 0x06, 0x01, 0x08, 0x14, 0x02, 0x02, 0xFF}},
      {{PanTilt{0, 0}}, {0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x03, 0xFF}},
      {{Zoom{1}}, {0x81, 0x01, 0x04, 0x07, 0x27, 0xFF}},
      {{Zoom{-0.5f}}, {0x81, 0x01, 0x04, 0x07, 0x34, 0xFF}},
      {{Zoom{0}}, {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}},
      {{Zoom{0.05f}}, {0x81, 0x01, 0x04, 0x07, 0x20, 0xFF}},
      {{Focus{1}}, {0x81, 0x01, 0x04, 0x08, 0x37, 0xFF}},
      {{Focus{-0.5f}}, {0x81, 0x01, 0x04, 0x08, 0x24, 0xFF}},
      {{Focus{0}}, {0x81, 0x01, 0x04, 0x08, 0x00, 0xFF}},
      {{AutoFocus{}}, {0x81, 0x01, 0x04, 0x38, 0x02, 0xFF}},
      {{Recall{200, 0.4f}}, {0x81, 0x01, 0x04, 0x3F, 0x02, 0x7F, 0xFF}},
      {{Store{-3}}, {0x81, 0x01, 0x04, 0x3F, 0x01, 0x00, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(visca_command_bytes(c.move), c.want) << c.move.code();
}

Target local(std::uint16_t port, ViscaProtocol protocol) { return Target{"127.0.0.1", port, protocol}; }

TEST(ViscaOverIp, ResetsThenNumbersEachMessage) {
  FakeCamera camera({.reply = {0x90, 0x50, 0x02, 0xFF}});
  const Target target = local(camera.port(), ViscaProtocol::kSony);
  EXPECT_TRUE(visca_move_blocking(target, PtzMove{Zoom{1}}));
  auto status = visca_status_blocking(target);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(*status);
  const auto got = camera.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], kResetBytes);
  EXPECT_EQ(got[1], (Bytes{0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x81, 0x01, 0x04, 0x07, 0x27, 0xFF}));
  EXPECT_EQ(got[2], (Bytes{0x01, 0x10, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x81, 0x09, 0x04, 0x00, 0xFF}));
}

TEST(ViscaRaw, TcpAndUdpSendTheBarePayloadWithoutReset) {
  for (auto transport : {FakeCamera::Transport::kTcp, FakeCamera::Transport::kUdp}) {
    FakeCamera camera({.transport = transport, .reply = {0x90, 0x60, 0x02, 0xFF}});
    const Target target =
        local(camera.port(), transport == FakeCamera::Transport::kTcp ? ViscaProtocol::kTcp : ViscaProtocol::kUdp);
    EXPECT_TRUE(visca_move_blocking(target, PtzMove{PanTilt{1, 0}}));
    EXPECT_EQ(camera.wait_for(1).at(0), (Bytes{0x81, 0x01, 0x06, 0x01, 0x18, 0x01, 0x02, 0x03, 0xFF}));
    EXPECT_TRUE(visca_status_blocking(target).value());  // an error reply counts as an answer
    EXPECT_EQ(camera.wait_for(2).at(1), (Bytes{0x81, 0x09, 0x04, 0x00, 0xFF}));
  }
}

TEST(ViscaProbe, SilenceAndAClosedConnectionAnswerFalse) {
  FakeCamera silent({.transport = FakeCamera::Transport::kUdp});
  const Clock::time_point start = Clock::now();
  auto quiet = visca_status_blocking(local(silent.port(), ViscaProtocol::kUdp));
  ASSERT_TRUE(quiet.ok());
  EXPECT_FALSE(*quiet);
  EXPECT_GE(Clock::now() - start, kProbeWait);

  FakeCamera closing({.transport = FakeCamera::Transport::kTcp, .close_on_message = true});
  const Target target = local(closing.port(), ViscaProtocol::kTcp);
  EXPECT_FALSE(visca_status_blocking(target).value());
  // The ended connection was dropped: the next call connects again.
  EXPECT_TRUE(visca_move_blocking(target, PtzMove{AutoFocus{}}));
  closing.wait_for(2);
  EXPECT_EQ(closing.connections(), 2u);
}

TEST(ViscaSend, ResendsOnceOnAFreshConnectionAfterAFailedWrite) {
  FakeCamera camera({.transport = FakeCamera::Transport::kTcp, .close_on_message = true});
  const Target target = local(camera.port(), ViscaProtocol::kTcp);
  EXPECT_TRUE(visca_move_blocking(target, PtzMove{Zoom{1}}));
  camera.wait_for(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The write after the camera closed goes out and is answered with a reset ...
  EXPECT_TRUE(visca_move_blocking(target, PtzMove{Zoom{0}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // ... so this one fails, and goes out again on a new connection.
  EXPECT_TRUE(visca_move_blocking(target, PtzMove{Focus{1}}));
  const auto got = camera.wait_for(2);
  EXPECT_EQ(camera.connections(), 2u);
  EXPECT_EQ(got.back(), (Bytes{0x81, 0x01, 0x04, 0x08, 0x37, 0xFF}));
}

TEST(ViscaConnect, TimesOutOnAFullBacklogThenCoolsDownForTwoSeconds) {
  testing::FullListener listener;
  ASSERT_TRUE(listener.full());
  const Target target = local(listener.port(), ViscaProtocol::kTcp);
  const Clock::time_point start = Clock::now();
  auto first = visca_status_blocking(target);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.message(), "Can't reach the camera: connection timed out");
  EXPECT_GE(took, kConnectTimeout);
  // The system's own connect time-out is minutes.
  EXPECT_LT(took, kConnectTimeout + std::chrono::seconds(10));
  EXPECT_EQ(visca_status_blocking(target).message(), kNotAnswering);
  EXPECT_FALSE(visca_move_blocking(target, PtzMove{Zoom{1}}));
}

TEST(ViscaConnect, ARefusedConnectIsRetriedAfterTheCoolDown) {
  // A port that was just free: nothing listens there.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(probe);
  const Target target = local(ntohs(a.sin_port), ViscaProtocol::kTcp);
  EXPECT_EQ(visca_status_blocking(target).message(), "Can't reach the camera: Connection refused (os error 111)");
  EXPECT_EQ(visca_status_blocking(target).message(), kNotAnswering);
  std::this_thread::sleep_for(kCoolDown + std::chrono::milliseconds(50));
  EXPECT_EQ(visca_status_blocking(target).message(), "Can't reach the camera: Connection refused (os error 111)");
}

TEST(ViscaConnect, AHostThatDoesNotResolveIsRefusedEveryTimeWithoutPause) {
  const Target target{"", 5678, ViscaProtocol::kUdp};
  EXPECT_FALSE(visca_move_blocking(target, PtzMove{Zoom{1}}));
  EXPECT_EQ(visca_status_blocking(target).message(), " isn't an address Lumenark can find");
  EXPECT_EQ(visca_status_blocking(target).message(), " isn't an address Lumenark can find");
}

TEST(ViscaCommands, ReadTargetThenOrderAndAnswerFromThePool) {
  app::testing::CommandHarness harness(register_visca_commands);
  ASSERT_TRUE(harness.registered().ok()) << harness.registered().message();
  FakeCamera camera({.reply = {0x90, 0x41, 0xFF}});
  const app::Json target = {{"host", "127.0.0.1"}, {"port", camera.port()}, {"protocol", "sony"}};

  EXPECT_EQ(harness.call("visca_move", {{"target", target}, {"order", {{"kind", "zoom"}, {"speed", 1}}}}).json,
            app::Json(true));
  EXPECT_EQ(harness.call("visca_status", {{"target", target}}).json, app::Json(true));
  EXPECT_EQ(harness.call("visca_move", {{"target", {{"host", "h"}, {"port", 65536}, {"protocol", "tcp"}}},
                                        {"order", {{"kind", "Zoom"}}}})
                .error,
            "invalid args `target` for command `visca_move`: invalid value: integer `65536`, expected u16");
  EXPECT_EQ(harness.call("visca_move", {{"target", target}, {"order", {{"kind", "recall"}, {"preset", 3}}}}).error,
            "invalid args `order` for command `visca_move`: missing field `speed`");
  EXPECT_EQ(harness.call("visca_status", app::Json::object()).error, "command visca_status missing required key target");
  // A refused argument sends nothing: reset, move and probe only.
  EXPECT_EQ(camera.wait_for(4).size(), 3u);
}

// A harness whose blocking pool is as large as the program's, with a main thread of its own, so
// calls can be in flight together.
shell::testing::TestShellOptions program_pool() {
  shell::testing::TestShellOptions options;
  options.blocking_workers = 16;
  return options;
}

app::Json target_json(const FakeCamera& camera, const char* protocol) {
  return {{"host", "127.0.0.1"}, {"port", camera.port()}, {"protocol", protocol}};
}

bool answers_within(std::future<shell::InvokeResponse>& answer, Clock::duration bound) {
  return answer.wait_for(bound) == std::future_status::ready;
}

const app::Json kZoomIn = {{"kind", "zoom"}, {"speed", 1}};

TEST(ViscaStall, ACameraThatStopsReadingHoldsThePoolNoLongerThanTheLongestBound) {
  app::testing::CommandHarness harness(register_visca_commands, program_pool());
  // Declared after the harness so they close first: with a send that never returns, closing the
  // camera is what would let the pool be joined.
  FakeCamera stuck({.transport = FakeCamera::Transport::kTcp, .reply = {}, .reads = false});
  FakeCamera other({.transport = FakeCamera::Transport::kTcp, .reply = {}});
  const Target stuck_target = local(stuck.port(), ViscaProtocol::kTcp);
  ASSERT_TRUE(visca_move_blocking(stuck_target, PtzMove{Zoom{1}}));
  {
    // The camera has stopped reading for long enough that our side of the connection is full. A
    // fixed send buffer keeps it full (the system would otherwise grow it now and then), and the
    // filling goes on until a pause frees no room: the first writes after a fill still find some.
    std::shared_ptr<ViscaSession> session = visca_session_for(stuck_target);
    std::lock_guard lock(session->mutex);
    const int fd = session->socket->fd();
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    const std::vector<char> junk(64 * 1024, 0);
    bool full = false;
    for (int round = 0; round < 20 && !full; ++round) {
      std::size_t written = 0;
      for (std::size_t chunk : {junk.size(), std::size_t{1}}) {
        ssize_t n = 0;
        while ((n = ::send(fd, junk.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) written += n;
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
      }
      full = round > 0 && written == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(full) << "the connection never filled";
  }

  const Clock::time_point start = Clock::now();
  std::vector<std::future<shell::InvokeResponse>> stalled;
  for (int i = 0; i < 24; ++i) {
    stalled.push_back(harness.shell().invoke("visca_move", {{"target", target_json(stuck, "tcp")}, {"order", kZoomIn}}));
  }
  auto moved = harness.shell().invoke("visca_move", {{"target", target_json(other, "tcp")}, {"order", kZoomIn}});
  ASSERT_TRUE(answers_within(moved, std::chrono::seconds(1))) << "the other camera's move waited on the stuck one";
  EXPECT_EQ(moved.get().json, app::Json(true));
  EXPECT_EQ(other.wait_for(1).at(0), (Bytes{0x81, 0x01, 0x04, 0x07, 0x27, 0xFF}));

  for (auto& answer : stalled) {
    ASSERT_TRUE(answers_within(answer, kLongestHold + std::chrono::seconds(1) - (Clock::now() - start)))
        << "a move to the stuck camera held its pool thread";
    const shell::InvokeResponse got = answer.get();
    EXPECT_TRUE(got.json.is_boolean()) << got.error;
  }
  // The send that could not go out in time was given up: the order went again on a new connection.
  EXPECT_EQ(stuck.wait_for_connections(2), 2u);
}

TEST(ViscaStall, ProbesOfASilentCameraLeaveThePoolToOtherCalls) {
  app::testing::CommandHarness harness(register_visca_commands, program_pool());
  FakeCamera silent({.transport = FakeCamera::Transport::kUdp});
  FakeCamera other({.transport = FakeCamera::Transport::kUdp, .reply = {0x90, 0x50, 0x02, 0xFF}});
  // Enough probes that, each holding a thread for its whole wait, the pool would stay full for
  // several waits.
  std::vector<std::future<shell::InvokeResponse>> probes;
  for (int i = 0; i < 64; ++i) probes.push_back(harness.shell().invoke("visca_status", {{"target", target_json(silent, "udp")}}));
  auto moved = harness.shell().invoke("visca_move", {{"target", target_json(other, "udp")}, {"order", kZoomIn}});
  ASSERT_TRUE(answers_within(moved, std::chrono::seconds(1))) << "the other camera's move waited behind the probes";
  EXPECT_EQ(moved.get().json, app::Json(true));
  for (auto& probe : probes) {
    ASSERT_TRUE(answers_within(probe, std::chrono::seconds(3)));
    EXPECT_EQ(probe.get().json, app::Json(false));
  }
  // Every place was given back: a camera that answers is heard again.
  EXPECT_EQ(harness.call("visca_status", {{"target", target_json(other, "udp")}}).json, app::Json(true));
}

shell::testing::TestShellOptions pool_of(std::size_t workers) {
  shell::testing::TestShellOptions options;
  options.blocking_workers = workers;
  return options;
}

TEST(ViscaStall, AGoodCameraAnswersBesideSilentOnesWhoseProbesHoldNoPoolThread) {
  // One pool thread: were a probe's wait to hold it, the silent cameras' waits would take 32 x
  // 800 ms one after another before the good camera's probe could start.
  app::testing::CommandHarness harness(register_visca_commands, pool_of(1));
  std::vector<std::unique_ptr<FakeCamera>> silent;
  std::vector<std::future<shell::InvokeResponse>> probes;
  for (int c = 0; c < 8; ++c) {
    silent.push_back(std::make_unique<FakeCamera>(FakeCamera::Options{.transport = FakeCamera::Transport::kUdp, .reply = {}}));
    for (int i = 0; i < kMaxProbesPerCamera; ++i) {
      probes.push_back(harness.shell().invoke("visca_status", {{"target", target_json(*silent.back(), "udp")}}));
    }
  }
  FakeCamera good({.transport = FakeCamera::Transport::kUdp, .reply = {0x90, 0x50, 0x02, 0xFF}});
  auto heard = harness.shell().invoke("visca_status", {{"target", target_json(good, "udp")}});
  ASSERT_TRUE(answers_within(heard, std::chrono::seconds(15))) << "the good camera's probe waited behind the silent ones";
  EXPECT_EQ(heard.get().json, app::Json(true));
  for (auto& probe : probes) {
    ASSERT_TRUE(answers_within(probe, std::chrono::seconds(15)));
    EXPECT_EQ(probe.get().json, app::Json(false));
  }
  // Each silent camera was asked by every one of its probes: none was turned away for another's.
  for (auto& camera : silent) EXPECT_EQ(camera->wait_for(kMaxProbesPerCamera).size(), std::size_t{kMaxProbesPerCamera});
}

TEST(ViscaProbe, TheWaitForTheAnswerIsCountedFromTheProbesOwnSend) {
  // A camera busy with a stuck send holds its session: a probe queued behind it gets its turn late,
  // and still waits its whole 800 ms for the answer.
  FakeCamera camera({.transport = FakeCamera::Transport::kUdp, .reply = {}});
  const Target target = local(camera.port(), ViscaProtocol::kUdp);
  ASSERT_TRUE(visca_move_blocking(target, PtzMove{Zoom{1}}));
  std::shared_ptr<ViscaSession> session = visca_session_for(target);
  std::unique_lock held(session->mutex);
  auto probe = std::async(std::launch::async, [&] { return visca_status_blocking(target); });
  // Late in the call's 2 s: a wait cut at the call's deadline would be left some 300 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  held.unlock();
  const auto sent = camera.wait_for(2);
  ASSERT_EQ(sent.size(), 2u);
  const Clock::time_point inquiry_seen = Clock::now();
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GE(Clock::now() - inquiry_seen, std::chrono::milliseconds(600));
  EXPECT_FALSE(probe.get().value());
}

TEST(ViscaLookup, SlowNamesEndAtTheCallsDeadlineAndLeaveThePoolToOtherCameras) {
  app::testing::CommandHarness harness(register_visca_commands, program_pool());
  lumenark::testing::HeldResolver names;  // answers only as the test ends, before the pool is joined
  FakeCamera good({.transport = FakeCamera::Transport::kUdp, .reply = {0x90, 0x50, 0x02, 0xFF}});
  std::vector<std::future<shell::InvokeResponse>> slow;
  for (int c = 0; c < 16; ++c) {
    const app::Json target = {{"host", "cam" + std::to_string(c) + lumenark::testing::kHeldSuffix}, {"port", 52381}, {"protocol", "sony"}};
    slow.push_back(harness.shell().invoke("visca_status", {{"target", target}}));
  }
  auto heard = harness.shell().invoke("visca_status", {{"target", target_json(good, "udp")}});
  ASSERT_TRUE(answers_within(heard, std::chrono::seconds(10))) << "the good camera waited on the look-ups";
  EXPECT_EQ(heard.get().json, app::Json(true));
  for (int c = 0; c < 16; ++c) {
    ASSERT_TRUE(answers_within(slow[c], std::chrono::seconds(10))) << "a look-up held its call past the deadline";
    EXPECT_EQ(slow[c].get().error, "cam" + std::to_string(c) + lumenark::testing::kHeldSuffix + " isn't an address Lumenark can find");
  }
  EXPECT_EQ(names.asked(), 16);
  // A move to a held name answers false as well, and as soon.
  const Target held{std::string("cam0") + lumenark::testing::kHeldSuffix, 52381, ViscaProtocol::kSony};
  EXPECT_FALSE(visca_move_blocking(held, PtzMove{Zoom{1}}));
}

}  // namespace
}  // namespace lumenark::visca
