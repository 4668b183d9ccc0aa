// The audio monitor thread and its output stream. The thread opens the chosen device, registers a
// bus reader, builds and plays a stream whose data callback converts the bus sound to the device's
// rate, channels and sample format, reports ready (or the failure) to the starter, and plays until
// a stop message arrives. The stream's error callback turns a vanished device into "unplugged".
//
// Threads: `monitor_thread` runs on the thread "monitor"; the callbacks on the library's audio
// thread, where they touch only MonitorShared's atomics, its error lock and the bus queue's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_bus.h"
#include "base/result.h"
#include "monitor/channel.h"
#include "monitor/monitor_fill.h"
#include "monitor/monitor_shared.h"
#include "monitor/output_library.h"

namespace lumenark::monitor {

inline constexpr std::uint32_t DEVICE_BUFFER_MS = 10;

struct OpenedOutput {
  std::string device_id;
  std::string device_name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// What the thread reports to its starter: the opened output, or a failure text.
using MonitorReady = std::variant<OpenedOutput, std::string>;

// Everything the starter moves into the thread.
struct MonitorHandOver {
  Sender<Signal> stop_sender;  // for the stream's error callback
  Sender<MonitorReady> ready_sender;
  Sender<Signal> done_sender;
  Receiver<Signal> stop_receiver;
  std::optional<std::string> device_id;
  std::shared_ptr<MonitorShared> shared;
  std::uint64_t generation = 0;
};

void monitor_thread(MonitorHandOver hand_over);

struct OpenedMonitor {
  std::unique_ptr<OutputStream> stream;  // playing
  OpenedOutput output;
};

// Chooses the device ("missing" when there is none), opens and plays the stream. `stop_sender` goes
// to the stream's error callback and lives as long as the stream.
Result<OpenedMonitor> open_monitor_device(const std::optional<std::string>& device_id,
                                          const std::shared_ptr<MonitorShared>& shared, Sender<Signal> stop_sender);

// The stream configuration asked of a device: its default rate and channels, and 10 ms buffers when
// it reports a buffer-size range (clamped into it; a range with min above max gets the default size).
StreamConfig monitor_stream_config(const OutputConfig& config);

OutputResult<std::unique_ptr<OutputStream>> build_monitor_stream(AudioDevice& device, const StreamConfig& config,
                                                                 SampleFormat format, audio::AudioConsumer consumer,
                                                                 const std::shared_ptr<MonitorShared>& shared,
                                                                 std::uint32_t sample_rate, const Sender<Signal>& stop_sender);

struct MonitorCallbackState {
  std::vector<float> scratch;
  MonitorFillState fill;
  std::shared_ptr<MonitorShared> shared;
  std::uint16_t channels = 0;
};

struct MonitorErrorState {
  Sender<Signal> stop_sender;
  std::shared_ptr<MonitorShared> shared;
};

// Device sample conversions of one f32 sample.
std::int16_t sample_to_i16(float x);
std::uint16_t sample_to_u16(float x);
std::int32_t sample_to_i32(float x);

// Stores the callback-to-playback delay in microseconds, unless playback is earlier than the
// callback or the difference does not fit.
void record_device_delay(MonitorShared& shared, const CallbackInfo& info);

// The data callback of a stream in `format` (one of the five played formats).
void monitor_output_callback(MonitorCallbackState& state, SampleFormat format, void* buffer, std::size_t samples,
                             const CallbackInfo& info);

void monitor_error_callback(MonitorErrorState& state, const OutputError& error);

}  // namespace lumenark::monitor
