/*
 * Runs one monitor from opening its device to closing its stream. The thread function opens and
 * plays the stream, reports the result to the starter, then sleeps until a stop message arrives.
 * Meanwhile the data callback fills a float buffer from the audio bus and converts it to the
 * device's sample format. The error callback records a lost device in MonitorShared and sends the
 * same stop message, so both kinds of ending take one path. On that path the stream is closed
 * first, and the done signal comes last.
 */
#include "monitor/monitor_thread.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "monitor/monitor.h"
#include "monitor/monitor_log.h"

namespace lumenark::monitor {

// Scales by 32768 and limits the result: 0.5 gives 16384, and 1.0 would give 32768 but is held at
// 32767. NaN is handled first because it passes through clamp, and casting it, or a value out of
// range, to an integer is undefined.
std::int16_t sample_to_i16(float x) {
  if (std::isnan(x)) return 0;
  float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

// Flipping the top bit of the i16 value adds an offset of 32768: -32768 becomes 0, 0 becomes 32768
// and 32767 becomes 65535. NaN therefore lands on the midpoint, which is silence.
std::uint16_t sample_to_u16(float x) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(sample_to_i16(x)) ^ 0x8000u);
}

std::int32_t sample_to_i32(float x) {
  if (std::isnan(x)) return 0;
  // Works in double because float cannot hold 2147483647 exactly. The limits are tested before the
  // cast, so 1.0, which scales to 2147483648, returns the maximum.
  double scaled = static_cast<double>(x) * 2147483648.0;
  if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

void record_device_delay(MonitorShared& shared, const CallbackInfo& info) {
  // Seconds are 64-bit, and turning them into nanoseconds can exceed 64 bits, so the sums and the
  // difference use 128.
  __int128 callback_ns = static_cast<__int128>(info.callback.seconds) * 1000000000 + info.callback.nanos;
  __int128 playback_ns = static_cast<__int128>(info.playback.seconds) * 1000000000 + info.playback.nanos;
  // Both early returns keep the last stored delay. Equal times are not an error and store 0.
  if (playback_ns < callback_ns) return;
  __int128 difference = playback_ns - callback_ns;
  if (difference > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) return;
  shared.device_delay_us.store(static_cast<std::uint64_t>(difference) / 1000);
}

namespace {

// The buffer must have room for one T per source sample; the data callback ensures this by sizing
// its scratch to the device's sample count.
template <typename T, typename Convert>
void write_converted(const std::vector<float>& source, void* buffer, Convert convert) {
  T* out = static_cast<T*>(buffer);
  for (std::size_t i = 0; i < source.size(); ++i) out[i] = convert(source[i]);
}

// Must list the same formats as the switch in monitor_output_callback: one accepted here without a
// case there would leave the device buffer unwritten.
bool is_played_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI16:
    case SampleFormat::kI32:
    case SampleFormat::kU16:
    case SampleFormat::kF32:
    case SampleFormat::kF64:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Fills floats first and converts afterwards, so one fill routine serves all device formats. The
// sample count covers all channels together: 960 samples on a stereo device are 480 frames.
void monitor_output_callback(MonitorCallbackState& state, SampleFormat format, void* buffer, std::size_t samples,
                             const CallbackInfo& info) {
  record_device_delay(*state.shared, info);
  state.scratch.resize(samples, 0.0f);  // keeps its storage between calls
  fill_monitor_buffer(state.fill, state.scratch, state.channels);
  switch (format) {
    case SampleFormat::kI16:
      write_converted<std::int16_t>(state.scratch, buffer, sample_to_i16);
      break;
    case SampleFormat::kU16:
      write_converted<std::uint16_t>(state.scratch, buffer, sample_to_u16);
      break;
    case SampleFormat::kI32:
      write_converted<std::int32_t>(state.scratch, buffer, sample_to_i32);
      break;
    case SampleFormat::kF32:
      write_converted<float>(state.scratch, buffer, [](float x) { return x; });
      break;
    case SampleFormat::kF64:
      write_converted<double>(state.scratch, buffer, [](float x) { return static_cast<double>(x); });
      break;
    default:
      break;  // never built for other formats
  }
}

// Logs every error, but only a lost device or an invalidated stream ends playback; an underrun
// leaves it running. The callback does not close the stream itself, it asks the monitor thread to.
void monitor_error_callback(MonitorErrorState& state, const OutputError& error) {
  log_monitor_warning("monitor: " + error.text);
  if (error.kind != OutputErrorKind::kDeviceNotAvailable && error.kind != OutputErrorKind::kStreamInvalidated) return;
  std::lock_guard<std::mutex> lock(state.shared->error_mutex);
  // The first text wins, and it is set before the stop message goes out, so the woken thread finds
  // it.
  if (!state.shared->error_text) state.shared->error_text = "unplugged";
  state.stop_sender.send(Signal{});
}

StreamConfig monitor_stream_config(const OutputConfig& config) {
  StreamConfig stream{config.channels, config.sample_rate, std::nullopt};
  // std::clamp needs its lower bound to be no greater than its upper one, so a reversed range is
  // treated like a missing one.
  if (config.buffer_range && config.buffer_range->min_frames <= config.buffer_range->max_frames) {
    // At 48000 Hz this is 480 frames, which a range starting at 1024 raises to 1024.
    std::uint32_t frames = config.sample_rate * DEVICE_BUFFER_MS / 1000;  // u32 arithmetic, as asked of the device
    stream.fixed_buffer_frames = std::clamp(frames, config.buffer_range->min_frames, config.buffer_range->max_frames);
  }
  return stream;
}

OutputResult<std::unique_ptr<OutputStream>> build_monitor_stream(AudioDevice& device, const StreamConfig& config,
                                                                 SampleFormat format, audio::AudioConsumer consumer,
                                                                 const std::shared_ptr<MonitorShared>& shared,
                                                                 std::uint32_t sample_rate, const Sender<Signal>& stop_sender) {
  // The callbacks share ownership of these states, which keeps them alive after this function
  // returns and for as long as the stream holds the callbacks.
  auto callback_state = std::make_shared<MonitorCallbackState>(MonitorCallbackState{
      {}, MonitorFillState(std::move(consumer), shared, sample_rate), shared, config.channels});
  auto error_state = std::make_shared<MonitorErrorState>(MonitorErrorState{stop_sender, shared});
  // Refused here, before the device is asked, so the data callback does not meet a format it
  // cannot write.
  if (!is_played_format(format)) return OutputError::of(OutputErrorKind::kStreamConfigNotSupported);
  return device.build_output_stream(
      config, format,
      [callback_state, format](void* buffer, std::size_t samples, const CallbackInfo& info) {
        monitor_output_callback(*callback_state, format, buffer, samples, info);
      },
      [error_state](const OutputError& error) { monitor_error_callback(*error_state, error); });
}

Result<OpenedMonitor> open_monitor_device(const std::optional<std::string>& device_id,
                                          const std::shared_ptr<MonitorShared>& shared, Sender<Signal> stop_sender) {
  // A named device that is not there is "missing"; the default never stands in for it.
  DevicePtr device = (device_id && !device_id->empty()) ? find_output_device(*device_id)
                                                        : output_library()->default_output_device();
  if (!device) return fail("missing");

  OutputResult<OutputConfig> config = device->default_output_config();
  if (!config.ok()) return fail(config.error().text);
  StreamConfig stream_config = monitor_stream_config(config.value());

  // One reader serves both attempts: it is passed by copy, so it is still usable after a failed
  // build.
  audio::AudioConsumer consumer = audio::audio_consumer_new();
  auto stream = build_monitor_stream(*device, stream_config, config.value().format, consumer, shared,
                                     config.value().sample_rate, stop_sender);
  // Retries on any build error, but only if a fixed size was requested, since otherwise the second
  // request would be identical. If both fail, the second error is the one reported.
  if (!stream.ok() && stream_config.fixed_buffer_frames) {
    stream_config.fixed_buffer_frames.reset();
    stream = build_monitor_stream(*device, stream_config, config.value().format, consumer, shared,
                                  config.value().sample_rate, stop_sender);
  }
  if (!stream.ok()) return fail(stream.error().text);

  // Returning here destroys the built stream, so a failed play leaves nothing open.
  if (std::optional<OutputError> play_error = stream.value()->play()) return fail(play_error->text);

  OpenedOutput output{device_id_of(*device).value_or(""), device_display_name(*device), config.value().sample_rate,
                      config.value().channels};
  return OpenedMonitor{std::move(stream.value()), std::move(output)};
}

void monitor_thread(MonitorHandOver hand_over) {
  // The stop sender is moved on, so the thread keeps none of its own that would hold the channel
  // open while it waits.
  Result<OpenedMonitor> opened = open_monitor_device(hand_over.device_id, hand_over.shared, std::move(hand_over.stop_sender));
  if (!opened.ok()) {
    // A failed open reports its text and then done, without waiting for a stop, so a waiter on
    // either channel is released.
    hand_over.ready_sender.send(MonitorReady(opened.message()));
    hand_over.done_sender.send(Signal{});
    return;
  }
  hand_over.ready_sender.send(MonitorReady(opened->output));
  // A stop message, or every stop sender gone, ends the wait alike.
  (void)hand_over.stop_receiver.receive();

  // Closing comes before the stopped flag and before the error text is read, so the callbacks are
  // finished by the time either is used.
  opened->stream.reset();  // closes the stream and releases its callback states and bus reader
  hand_over.shared->stopped.store(true);

  std::optional<std::string> error;
  {
    std::lock_guard<std::mutex> lock(hand_over.shared->error_mutex);
    error = hand_over.shared->error_text;
  }
  // The error lock is released before the slot lock is taken, as the lock order requires.
  if (error) finish_monitor_with_error(hand_over.generation, std::move(*error));
  // Sent last, so whoever receives it knows that the stream is closed and any error has been
  // passed on.
  hand_over.done_sender.send(Signal{});
}

}  // namespace lumenark::monitor
