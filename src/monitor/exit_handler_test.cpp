/*
 * Most tests drive the handler with a fake world whose clock advances only when the handler
 * sleeps, so a five-second wait takes no real time and the number of polls is exact. The fake
 * records the order of the stop calls and lets the recorder end at a chosen delay after its stop
 * request. The last test uses the default services and a fake audio device instead, replacing only
 * the recorder request.
 */
#include "monitor/exit_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/testing/fake_output.h"

namespace lumenark::monitor {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A clock that moves only when the handler sleeps, and a recorder that stops at a chosen instant.
struct FakeWorld {
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point clock = start;
  bool recording = true;
  // nullopt means that the recorder never stops, which drives the handler to its deadline.
  std::optional<std::chrono::milliseconds> recorder_stops_after;
  std::optional<std::chrono::steady_clock::time_point> stop_flag_set;
  std::vector<std::string> calls;
  int polls = 0;

  // The callbacks are listed in the member order of ExitServices. They hold `this`, so the world
  // must outlive the returned services and stay at its address.
  ExitServices services() {
    return ExitServices{
        [this] { calls.push_back("stop monitor"); },
        [this] {
          calls.push_back("stop recording");
          stop_flag_set = clock;
          return recording;
        },
        [this] {
          ++polls;
          // The state changes only when polled, and the elapsed time counts from the stop request,
          // so that request must come before the first poll. With a delay of 0 the first poll
          // already answers false.
          if (recorder_stops_after && clock - *stop_flag_set >= *recorder_stops_after) recording = false;
          return recording;
        },
        [this] { return clock; },
        [this](std::chrono::milliseconds d) { clock += d; },
    };
  }
  std::chrono::milliseconds elapsed() const { return std::chrono::duration_cast<std::chrono::milliseconds>(clock - start); }
};

TEST(ExitHandler, ActsOnExitOnly) {
  for (auto kind : {shell::RunEventKind::kReady, shell::RunEventKind::kExitRequested, shell::RunEventKind::kNone}) {
    FakeWorld world;
    handle_run_event(shell::RunEvent{kind, 0}, world.services());
    EXPECT_TRUE(world.calls.empty());
  }
}

// A false answer to the stop request ends the handler before its first poll, yet the monitor has
// still been stopped.
TEST(ExitHandler, WithNothingRunningEndsAtOnce) {
  FakeWorld world;
  world.recording = false;
  handle_run_event(shell::RunEvent{shell::RunEventKind::kExit, 0}, world.services());
  EXPECT_THAT(world.calls, ElementsAre("stop monitor", "stop recording"));
  EXPECT_EQ(world.polls, 0);
  EXPECT_EQ(world.elapsed(), 0ms);
}

TEST(ExitHandler, WaitsForTheRecorderInTwentyMillisecondPolls) {
  struct Case {
    std::optional<std::chrono::milliseconds> stops_after;
    std::chrono::milliseconds ends_at;
    int polls;
  };
  // Polls fall at 0, 20, 40 ms and so on, so 1000 ms takes 50 sleeps and 51 polls. A stop at 990
  // ms is noticed only at 1000. A recorder that never stops gets 250 sleeps, and poll 251 at 5000
  // ms meets the deadline.
  for (Case c : {Case{1000ms, 1000ms, 51}, Case{990ms, 1000ms, 51}, Case{0ms, 0ms, 1}, Case{std::nullopt, 5000ms, 251}}) {
    FakeWorld world;
    world.recorder_stops_after = c.stops_after;
    handle_run_event(shell::RunEvent{shell::RunEventKind::kExit, 0}, world.services());
    EXPECT_THAT(world.calls, ElementsAre("stop monitor", "stop recording"));
    EXPECT_EQ(world.elapsed(), c.ends_at);
    EXPECT_EQ(world.polls, c.polls);
  }
}

TEST(ExitHandler, GoesOnToTheRecorderWhenTheMonitorThreadDoesNotAnswer) {
  auto library = testing::install_fake_library();
  auto device = library->add_device("stuck", "Stuck");
  auto gate = std::make_shared<testing::Gate>();
  // The gate holds the device's close, so the monitor thread cannot finish and the handler has to
  // give up waiting for it.
  device->hold_closing(gate);
  ASSERT_TRUE(start_audio_monitor("fake:stuck", std::nullopt).ok());

  bool recorder_asked = false;
  ExitServices services = default_exit_services();
  // Answering false keeps the handler from polling, so the real recorder is not involved.
  services.request_recording_stop = [&] {
    recorder_asked = true;
    return false;
  };
  handle_run_event(shell::RunEvent{shell::RunEventKind::kExit, 0}, services);
  EXPECT_TRUE(recorder_asked);
  EXPECT_FALSE(device->last_stream()->closed());  // the thread is still stuck in the close
  EXPECT_FALSE(monitor_status().running);
  // Lets the held close finish and waits for it, so that it does not run on past the end of the
  // test.
  gate->open();
  device->last_stream()->wait_closed();
}

}  // namespace
}  // namespace lumenark::monitor
