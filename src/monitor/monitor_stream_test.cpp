/*
 * Tests the stream half of the monitor against a fake output library: sample conversion, delay
 * recording, the buffer request, opening with its retry, and both stream callbacks. The tests call
 * open_monitor_device directly on the test thread, so no monitor thread or control slot takes
 * part. Sound goes in through the audio bus, render then drives the data callback, and raise
 * drives the error callback. Results show up in the rendered samples, in the fixture's
 * MonitorShared and on its stop channel. A push has to follow the open, because opening is what
 * creates the bus reader.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_thread.h"
#include "monitor/testing/fake_output.h"
#include "shell/plugins/log/log.h"

namespace lumenark::monitor {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;

// Packs interleaved stereo f32 samples into the raw bytes the bus takes: 3000 frames become 6000
// samples and 24000 bytes.
void push_constant(float value, std::size_t frames) {
  std::vector<float> samples(2 * frames, value);
  shell::Bytes body(samples.size() * 4);
  std::memcpy(body.data(), samples.data(), body.size());
  audio::audio_push(body);
}

// Full scale is not symmetric: 1.0 scales to 32768, one above the i16 range, and is held at 32767,
// while -1.0 reaches -32768 exactly. The u16 column is the i16 column moved up by 32768, so
// silence is 32768 there, and NaN counts as silence.
TEST(MonitorSampleFormats, ConvertTheFullScaleRange) {
  struct Case {
    float x;
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i32;
  };
  constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
  // The -0.00002 case pins truncation toward zero. Times 32768 it is about -0.66 and becomes 0,
  // not -1; times 2147483648 it is about -42949.7 and becomes -42949.
  for (Case c : {Case{1.0f, 32767, 65535, kMax32}, Case{-1.0f, -32768, 0, kMin32}, Case{0.0f, 0, 32768, 0},
                 Case{0.5f, 16384, 49152, 1 << 30}, Case{-0.00002f, 0, 32768, -42949},
                 Case{std::nanf(""), 0, 32768, 0}}) {
    EXPECT_EQ(sample_to_i16(c.x), c.i16) << c.x;
    EXPECT_EQ(sample_to_u16(c.x), c.u16) << c.x;
    EXPECT_EQ(sample_to_i32(c.x), c.i32) << c.x;
  }
}

TEST(MonitorDeviceDelay, StoresMicrosecondsOnlyWhenPlaybackIsLater) {
  MonitorShared shared(1.0f);
  // Callback at 10.999 s and playback at 11.0015 s are 2.5 ms apart, hence 2500 microseconds.
  record_device_delay(shared, CallbackInfo{{10, 999'000'000}, {11, 1'500'000}});
  EXPECT_EQ(shared.device_delay_us.load(), 2500u);
  // Playback before the callback gives no usable delay, so the earlier 2500 has to stay rather
  // than turn into 0 or a wrapped value.
  record_device_delay(shared, CallbackInfo{{11, 0}, {10, 0}});
  EXPECT_EQ(shared.device_delay_us.load(), 2500u);
  // A difference past 64 bits of nanoseconds leaves it alone too.
  record_device_delay(shared, CallbackInfo{{std::numeric_limits<std::int64_t>::min(), 0},
                                           {std::numeric_limits<std::int64_t>::max(), 0}});
  EXPECT_EQ(shared.device_delay_us.load(), 2500u);
}

// Ten milliseconds is rate * 10 / 1000 frames: 480 at 48000 Hz, 441 at 44100 Hz, 960 at 96000 Hz.
// The second case is raised to the minimum of 1024 and the fourth lowered to the maximum of 512.
// With no range, or with one whose minimum is above its maximum, no size is requested.
TEST(MonitorStreamConfig, AsksForTenMillisecondsWithinTheDevicesRange) {
  struct Case {
    std::uint32_t rate;
    std::optional<BufferSizeRange> range;
    std::optional<std::uint32_t> frames;
  };
  for (Case c : {Case{48000, BufferSizeRange{256, 1024}, 480}, Case{48000, BufferSizeRange{1024, 4096}, 1024},
                 Case{44100, BufferSizeRange{16, 4096}, 441}, Case{96000, BufferSizeRange{16, 512}, 512},
                 Case{48000, std::nullopt, std::nullopt}, Case{48000, BufferSizeRange{512, 256}, std::nullopt}}) {
    StreamConfig config = monitor_stream_config(OutputConfig{c.rate, 2, SampleFormat::kF32, c.range});
    EXPECT_EQ(config.fixed_buffer_frames, c.frames) << c.rate;
    EXPECT_EQ(config.sample_rate, c.rate);
    EXPECT_EQ(config.channels, 2);
  }
}

// Gives each test a new fake library, shared state at gain 1.0 and a stop channel.
class MonitorOpen : public ::testing::Test {
 protected:
  void SetUp() override { library = testing::install_fake_library(); }
  std::shared_ptr<testing::FakeLibrary> library;
  std::shared_ptr<MonitorShared> shared = std::make_shared<MonitorShared>(1.0f);
  // The fixture keeps both ends: opens get copies of the sender, and the receiver shows whether
  // the error callback asked for a stop.
  std::pair<Sender<Signal>, Receiver<Signal>> stop = make_channel<Signal>();
};

TEST_F(MonitorOpen, RetriesOnceWithTheDefaultBufferSize) {
  auto device = library->add_device("a", "A");
  library->set_default(device);
  // Makes one build fail, so the second attempt succeeds.
  device->fail_next_build(OutputError::of(OutputErrorKind::kInvalidArgument));
  Result<OpenedMonitor> opened = open_monitor_device(std::nullopt, shared, stop.first);
  ASSERT_TRUE(opened.ok()) << opened.message();
  auto requests = device->build_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request asks for 10 ms at 48000 Hz; the retry leaves the size to the device.
  EXPECT_EQ(requests[0].fixed_buffer_frames, 480u);
  EXPECT_EQ(requests[1].fixed_buffer_frames, std::nullopt);
  EXPECT_TRUE(device->last_stream()->playing());
  EXPECT_EQ(opened->output.device_id, "fake:a");
  EXPECT_EQ(opened->output.device_name, "A");

  // Both attempts failing report the second error; a device without a range is not retried.
  auto twice = library->add_device("b", "B");
  // The queued failures are used up in order, so the returned text must come from the retry.
  twice->fail_next_build(OutputError::of(OutputErrorKind::kInvalidArgument));
  twice->fail_next_build(OutputError::backend("second"));
  EXPECT_EQ(open_monitor_device("fake:b", shared, stop.first).message(),
            "A backend-specific error has occurred: second");
  // Without a range the first request already has no fixed size. A retry would repeat it
  // unchanged, so a single build is expected.
  auto no_range = library->add_device("c", "C", OutputConfig{48000, 2, SampleFormat::kF32, std::nullopt});
  no_range->fail_next_build(OutputError::of(OutputErrorKind::kStreamIdOverflow));
  EXPECT_EQ(open_monitor_device("fake:c", shared, stop.first).message(), "Adding a new stream ID would cause an overflow");
  EXPECT_EQ(no_range->build_requests().size(), 1u);
}

// The format is checked before the device is asked to build. These devices have a valid buffer
// range, so the retry runs too and is refused in the same way, leaving the request list empty.
TEST_F(MonitorOpen, RefusesFormatsItDoesNotPlay) {
  for (SampleFormat format : {SampleFormat::kU8, SampleFormat::kI8, SampleFormat::kI24, SampleFormat::kU32,
                              SampleFormat::kI64, SampleFormat::kU64}) {
    auto device = library->add_device("u" + std::to_string(static_cast<int>(format)), "U",
                                      OutputConfig{48000, 2, format, BufferSizeRange{16, 4096}});
    Result<OpenedMonitor> opened = open_monitor_device(device_id_of(*device), shared, stop.first);
    EXPECT_EQ(opened.message(), "The requested stream configuration is not supported by the device.");
    EXPECT_TRUE(device->build_requests().empty());  // the library is never asked
  }
}

// Walks through the failures around the build: no default configuration before it, a failed play
// after it, and no device at all.
TEST_F(MonitorOpen, ReportsConfigAndPlayFailures) {
  auto gone = library->add_device("gone", "Gone");
  gone->set_config_error(OutputError::of(OutputErrorKind::kStreamTypeNotSupported));
  EXPECT_EQ(open_monitor_device("fake:gone", shared, stop.first).message(),
            "The requested stream type is not supported by the device.");

  auto silent = library->add_device("silent", "Silent");
  // The stream is already built when play fails, so returning the error must also destroy it,
  // which the closed check below confirms.
  silent->set_play_error(OutputError::play_device_gone());
  EXPECT_EQ(open_monitor_device("fake:silent", shared, stop.first).message(),
            "the device associated with the stream is no longer available");
  EXPECT_TRUE(silent->last_stream()->closed());

  // No default device, and a named one that is not there: "missing" either way.
  EXPECT_EQ(open_monitor_device(std::nullopt, shared, stop.first).message(), "missing");
  // A default device now exists, and its play would fail with another text. Getting "missing" for
  // the unknown name proves that the default was not tried in its place.
  library->set_default(silent);
  EXPECT_EQ(open_monitor_device("fake:nowhere", shared, stop.first).message(), "missing");
}

// Plays 0.5 through each accepted format: 16384 is half of 32768, 49152 is that plus the 32768
// offset, and 1 << 30 is half of 2147483648. The floating-point formats carry 0.5 unchanged.
TEST_F(MonitorOpen, PlaysEachFormatWithItsConversion) {
  struct Case {
    SampleFormat format;
    std::function<void(testing::FakeStreamControl&)> check;
  };
  std::vector<Case> cases{
      {SampleFormat::kF32, [](auto& s) { EXPECT_THAT(*s.template render_as<float>(4), Each(0.5f)); }},
      {SampleFormat::kF64, [](auto& s) { EXPECT_THAT(*s.template render_as<double>(4), Each(0.5)); }},
      {SampleFormat::kI16, [](auto& s) { EXPECT_THAT(*s.template render_as<std::int16_t>(4), Each(16384)); }},
      {SampleFormat::kU16, [](auto& s) { EXPECT_THAT(*s.template render_as<std::uint16_t>(4), Each(49152)); }},
      {SampleFormat::kI32, [](auto& s) { EXPECT_THAT(*s.template render_as<std::int32_t>(4), Each(1 << 30)); }},
  };
  for (const Case& c : cases) {
    auto device = library->add_device("f" + std::to_string(static_cast<int>(c.format)), "F",
                                      OutputConfig{48000, 2, c.format, BufferSizeRange{16, 4096}});
    Result<OpenedMonitor> opened = open_monitor_device(device_id_of(*device), shared, stop.first);
    ASSERT_TRUE(opened.ok()) << opened.message();
    // Pushed after the open so that the new reader receives it; 3000 frames are far more than the
    // two stereo frames rendered.
    push_constant(0.5f, 3000);
    c.check(*device->last_stream());
    // Closes this stream before the next format opens its own.
    opened->stream.reset();
  }
}

TEST_F(MonitorOpen, DataCallbackRecordsTheDelayAndTheBacklog) {
  auto device = library->add_device("a", "A");
  Result<OpenedMonitor> opened = open_monitor_device("fake:a", shared, stop.first);
  ASSERT_TRUE(opened.ok());
  push_constant(0.25f, 3000);
  // Renders 480 stereo frames with playback 10,999,000 ns after the callback, which is stored as
  // 10999 microseconds. The backlog still reads 3000 because it is counted before these frames are
  // taken.
  auto samples = device->last_stream()->render_as<float>(960, CallbackInfo{{5, 0}, {5, 10'999'000}});
  EXPECT_EQ(shared->device_delay_us.load(), 10999u);
  EXPECT_EQ(shared->buffered_frames.load(), 3000u);
  EXPECT_THAT(*samples, Each(0.25f));
  // Closing the stream releases its bus reader; the next push prunes it.
  audio::audio_push({});
  // The empty push just before clears out readers left by closed streams, so the count is settled
  // and the drop by exactly one can be put down to this stream.
  std::size_t entries = audio::audio_bus_entry_count();
  opened->stream.reset();
  audio::audio_push({});
  EXPECT_EQ(audio::audio_bus_entry_count(), entries - 1);
}

TEST_F(MonitorOpen, LogsStreamErrorsAsWarnings) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's log directory.
  fs::path dir = fs::path(::testing::TempDir()) / ("monitor-log-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  log::LogSettings settings;
  settings.to_stdout = false;
  settings.log_dir = dir.string();
  log::configure(settings);

  auto device = library->add_device("a", "A");
  Result<OpenedMonitor> opened = open_monitor_device("fake:a", shared, stop.first);
  ASSERT_TRUE(opened.ok());
  // Both kinds must be logged, though only the first also marks the device as gone.
  device->last_stream()->raise(OutputError::of(OutputErrorKind::kDeviceNotAvailable));
  device->last_stream()->raise(OutputError::of(OutputErrorKind::kBufferUnderrunOverrun));

  // Lines are cut at the target mark, so whatever comes before it does not matter to the
  // comparison. A line without the mark would make substr throw and fail the test.
  std::ifstream in(log::file_path());
  std::string line;
  std::vector<std::string> messages;
  while (std::getline(in, line)) messages.push_back(line.substr(line.find("][app_lib::")));
  EXPECT_THAT(messages,
              ElementsAre("][app_lib::monitor][WARN] monitor: The requested device is no longer available. "
                          "For example, it has been unplugged.",
                          "][app_lib::monitor][WARN] monitor: Buffer underrun/overrun occurred."));
  // The log settings outlive this test, so they go back to the defaults before the directory is
  // deleted.
  log::configure(log::LogSettings{});
  fs::remove_all(dir);
}

TEST_F(MonitorOpen, AGoneDeviceMarksUnpluggedAndStops) {
  auto device = library->add_device("a", "A");
  Result<OpenedMonitor> opened = open_monitor_device("fake:a", shared, stop.first);
  ASSERT_TRUE(opened.ok());
  auto stream = device->last_stream();

  // Neither error means the device is lost, so playback goes on: no error text and no stop
  // message.
  stream->raise(OutputError::of(OutputErrorKind::kBufferUnderrunOverrun));
  stream->raise(OutputError::backend("hiccup"));
  EXPECT_FALSE(shared->error_text.has_value());
  EXPECT_FALSE(stop.second.receive_for(std::chrono::milliseconds(0)).has_value());

  stream->raise(OutputError::of(OutputErrorKind::kDeviceNotAvailable));
  EXPECT_EQ(shared->error_text, "unplugged");
  // A zero wait only polls, so the message must already be queued when raise returns.
  EXPECT_TRUE(stop.second.receive_for(std::chrono::milliseconds(0)).has_value());
  {
    // The lock has to end with this block, because the error callback raised next takes the same
    // mutex.
    std::lock_guard<std::mutex> lock(shared->error_mutex);
    shared->error_text = "earlier";
  }
  stream->raise(OutputError::of(OutputErrorKind::kStreamInvalidated));
  EXPECT_EQ(shared->error_text, "earlier");  // an earlier text stays
}

}  // namespace
}  // namespace lumenark::monitor
