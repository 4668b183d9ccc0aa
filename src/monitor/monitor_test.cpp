/*
 * Tests the monitor's control functions from outside: start, stop, volume, status and the device
 * list. A start runs the real monitor thread against a fake library, so these tests cover the
 * ready report, the replacement of a running monitor and the shutdown. The running monitor and its
 * last error belong to the process, not to the fixture, so each test must leave nothing running
 * behind it. Open stream counts on the fake devices show whether a stop or a replacement really
 * closed the old stream.
 */
#include "monitor/monitor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_bus.h"
#include "monitor/testing/fake_output.h"

namespace lumenark::monitor {
namespace {

using ::testing::ElementsAre;

// Offers two output devices with the second as default, so falling back to the default can be told
// apart from taking the first in the list.
class MonitorControl : public ::testing::Test {
 protected:
  void SetUp() override {
    library = testing::install_fake_library();
    first = library->add_device("first", "First");
    second = library->add_device("second", "Second");
    library->set_default(second);
  }
  // Stops a monitor the test left running, which would otherwise carry over into the next one.
  void TearDown() override { stop_audio_monitor(); }

  std::shared_ptr<testing::FakeLibrary> library;
  std::shared_ptr<testing::FakeDevice> first;
  std::shared_ptr<testing::FakeDevice> second;
};

// With no monitor the volume reads 0.0, not the 1.0 that a start without a volume would use.
TEST_F(MonitorControl, StatusBeforeAnyStartIsAllEmpty) {
  EXPECT_EQ(monitor_status().to_json().dump(),
            R"({"running":false,"deviceId":null,"deviceName":null,"sampleRate":0,"channels":0,"volume":0.0,)"
            R"("bufferedMs":0,"deviceDelayMs":0,"underruns":0,"catchUps":0,"error":null})");
}

TEST_F(MonitorControl, StartsOnTheChosenOrDefaultDevice) {
  Result<MonitorStatus> started = start_audio_monitor("fake:first", std::nullopt);
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->device_id, "fake:first");
  EXPECT_EQ(started->device_name, "First");
  EXPECT_EQ(started->sample_rate, 48000u);
  EXPECT_EQ(started->channels, 2);
  EXPECT_EQ(first->open_streams(), 1u);

  // A new start replaces the running monitor; an empty id means the default device.
  started = start_audio_monitor(std::string(), 0.5f);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->device_id, "fake:second");
  EXPECT_EQ(first->open_streams(), 0u);
  EXPECT_EQ(second->open_streams(), 1u);
  // A volume of 0.5 is exact in binary, so the dumped text carries no rounding digits.
  EXPECT_EQ(started->to_json().dump(),
            R"({"running":true,"deviceId":"fake:second","deviceName":"Second","sampleRate":48000,"channels":2,)"
            R"("volume":0.5,"bufferedMs":0,"deviceDelayMs":0,"underruns":0,"catchUps":0,"error":null})");

  stop_audio_monitor();
  EXPECT_EQ(second->open_streams(), 0u);
  EXPECT_FALSE(monitor_status().running);
  stop_audio_monitor();  // nothing left to stop
}

// The fake device notes the name of the thread that opens it, which shows that opening does not
// happen on the caller's thread.
TEST_F(MonitorControl, RunsTheDeviceOnAThreadNamedMonitor) {
  ASSERT_TRUE(start_audio_monitor(std::nullopt, std::nullopt).ok());
  EXPECT_EQ(second->opened_on_thread(), "monitor");
}

// Finite volumes are held within 0 to 2, so 5 plays as 2 and -1 as 0. Values that are not finite
// fall back to 1.
TEST_F(MonitorControl, ClampsTheVolume) {
  struct Case {
    std::optional<float> given;
    float played;
  };
  for (Case c : {Case{std::nullopt, 1.0f}, Case{5.0f, 2.0f}, Case{-1.0f, 0.0f}, Case{0.25f, 0.25f},
                 Case{std::numeric_limits<float>::infinity(), 1.0f}, Case{std::nanf(""), 1.0f}}) {
    Result<MonitorStatus> started = start_audio_monitor(std::nullopt, c.given);
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->volume, c.played);
  }
  set_monitor_volume(7.0f);
  EXPECT_EQ(monitor_status().volume, 2.0f);
  // Clamping alone would turn negative infinity into 0; the expected 1 shows that the finite check
  // comes first.
  set_monitor_volume(-std::numeric_limits<float>::infinity());
  EXPECT_EQ(monitor_status().volume, 1.0f);

  // Without a monitor the volume is not kept for a later start.
  stop_audio_monitor();
  set_monitor_volume(0.1f);
  EXPECT_EQ(monitor_status().volume, 0.0f);
  EXPECT_EQ(start_audio_monitor(std::nullopt, std::nullopt)->volume, 1.0f);
}

// The running monitor is stopped before the new device is looked up, so a failed start leaves
// silence and does not bring the old one back.
TEST_F(MonitorControl, AnUnknownDeviceIsMissingAndTheOldMonitorStaysStopped) {
  ASSERT_TRUE(start_audio_monitor("fake:first", std::nullopt).ok());
  Result<MonitorStatus> started = start_audio_monitor("fake:elsewhere", std::nullopt);
  EXPECT_EQ(started.message(), "missing");
  EXPECT_EQ(first->open_streams(), 0u);
  EXPECT_FALSE(monitor_status().running);
  EXPECT_EQ(monitor_status().error, std::nullopt);  // a failed start leaves no last error

  library->set_default(nullptr);
  EXPECT_EQ(start_audio_monitor(std::nullopt, std::nullopt).message(), "missing");
}

TEST_F(MonitorControl, ADeviceThatNeverGetsReadyGivesUpAndClosesLater) {
  auto gate = std::make_shared<testing::Gate>();
  // Holds the open until the gate is released, so the start below returns only once its own wait
  // has run out.
  first->hold_opening(gate);
  EXPECT_EQ(start_audio_monitor("fake:first", std::nullopt).message(), "The output did not open");

  // The thread opens after the starter gave up: it finds the stop message and closes at once,
  // leaving the slot alone.
  ASSERT_TRUE(start_audio_monitor("fake:second", std::nullopt).ok());
  gate->open();
  // The stream appears some time after the gate opens, so it must be awaited before last_stream
  // can be used to wait for its closing.
  first->wait_for_stream();
  first->last_stream()->wait_closed();
  EXPECT_EQ(monitor_status().device_id, "fake:second");
  EXPECT_TRUE(monitor_status().running);
}

// Three starts race in each round, two of them for the same device, and from the second round on
// they also replace the previous winner. Every call must succeed, yet one stream may remain across
// the whole library.
TEST_F(MonitorControl, ConcurrentStartsLeaveOneMonitor) {
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> starters;
    for (const char* id : {"fake:first", "fake:second", "fake:first"}) {
      starters.emplace_back([id] { EXPECT_TRUE(start_audio_monitor(std::string(id), std::nullopt).ok()); });
    }
    for (auto& t : starters) t.join();
    EXPECT_EQ(library->open_streams(), 1u);
    EXPECT_TRUE(monitor_status().running);
  }
  stop_audio_monitor();
  EXPECT_EQ(library->open_streams(), 0u);
}

TEST_F(MonitorControl, UnpluggedOutlivesTheStopUntilTheNextStart) {
  ASSERT_TRUE(start_audio_monitor("fake:first", std::nullopt).ok());
  auto stream = first->last_stream();
  stream->raise(OutputError::of(OutputErrorKind::kDeviceNotAvailable));
  stream->wait_closed();
  // The thread takes itself out of the slot once it has stopped.
  MonitorStatus status = monitor_status();
  // The stream closes before the thread clears the slot, so wait_closed alone is too early. The
  // loop polls every millisecond, up to 2000 times, until the device id is gone.
  for (int i = 0; i < 2000 && status.device_id; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    status = monitor_status();
  }
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.device_id, std::nullopt);
  EXPECT_EQ(status.error, "unplugged");

  // Neither a stop with nothing running nor a failed start may wipe the last error; the successful
  // start further down does, which also leaves later tests without one.
  stop_audio_monitor();
  EXPECT_EQ(monitor_status().error, "unplugged");
  EXPECT_EQ(start_audio_monitor("fake:nowhere", std::nullopt).message(), "missing");
  EXPECT_EQ(monitor_status().error, "unplugged");

  Result<MonitorStatus> started = start_audio_monitor("fake:second", std::nullopt);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->error, std::nullopt);
}

TEST_F(MonitorControl, StatusReportsTheStreamsCounters) {
  ASSERT_TRUE(start_audio_monitor("fake:first", std::nullopt).ok());
  // 2880 stereo frames are 60 ms at 48000 Hz.
  std::vector<float> samples(2 * 2880, 0.1f);
  shell::Bytes body(samples.size() * 4);
  std::memcpy(body.data(), samples.data(), body.size());
  audio::audio_push(body);
  // Rendering no samples runs the callback without using up sound, so the backlog stays at 60 ms.
  // The delay of 10999 microseconds is cut down to 10 ms, not rounded to 11.
  first->last_stream()->render(0, CallbackInfo{{1, 0}, {1, 10'999'000}});
  MonitorStatus status = monitor_status();
  EXPECT_EQ(status.buffered_ms, 60u);
  EXPECT_EQ(status.device_delay_ms, 10u);
  // Asks for 4000 frames when 2880 are queued, so the sound runs out once.
  first->last_stream()->render(2 * 4000);
  EXPECT_EQ(monitor_status().underruns, 1u);
}

// Devices without output support or without an id are left out. A device with no name is listed as
// "Output", while an empty name is kept as it is.
TEST_F(MonitorControl, ListsOutputDevicesWithTheDefaultMarkedOnce) {
  auto input_only = library->add_device("mic", "Mic");
  input_only->set_supports_output(false);
  library->add(std::make_shared<testing::FakeDevice>(std::nullopt, "No id", OutputConfig{}));
  library->add(std::make_shared<testing::FakeDevice>(DeviceId{"fake", "nameless"}, std::nullopt, OutputConfig{}));
  auto third = library->add_device("third", "");

  Result<std::vector<OutputDevice>> listed = list_output_devices();
  ASSERT_TRUE(listed.ok());
  OrderedJson json = OrderedJson::array();
  for (const OutputDevice& device : *listed) json.push_back(device.to_json());
  EXPECT_EQ(json.dump(),
            R"([{"id":"fake:first","name":"First","isDefault":false},)"
            R"({"id":"fake:second","name":"Second","isDefault":true},)"
            R"({"id":"fake:nameless","name":"Output","isDefault":false},)"
            R"({"id":"fake:third","name":"","isDefault":false}])");

  library->fail_enumeration("the system said no");
  EXPECT_EQ(list_output_devices().message(), "the system said no");
}

TEST_F(MonitorControl, FindsDevicesByTheirIdentifierText) {
  // A text outside the library's own form is still matched against the listed identifiers.
  auto odd = std::make_shared<testing::FakeDevice>(DeviceId{"other", "x"}, "Odd", OutputConfig{});
  library->add(odd);
  EXPECT_EQ(find_output_device("other:x"), odd);
  EXPECT_EQ(find_output_device("fake:first"), first);
  EXPECT_EQ(find_output_device("fake:"), nullptr);
  // Output support is checked at lookup, so a device that is still in the library stops being
  // found.
  odd->set_supports_output(false);
  EXPECT_EQ(find_output_device("other:x"), nullptr);
}

}  // namespace
}  // namespace lumenark::monitor
