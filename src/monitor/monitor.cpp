/*
 * Starts, stops and reports on one output thread through a single record behind a mutex. A start
 * first ends the previous run, then hands channel ends to a new detached thread and blocks on its
 * ready report; only a success installs the record that volume, status and stop work on. Those
 * waits happen with the mutex released, because a thread that ends with an error takes the same
 * mutex to remove its own record. The rest finds and lists output devices and turns results into
 * JSON.
 */
#include "monitor/monitor.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "audio/audio_bus.h"
#include "monitor/monitor_thread.h"

namespace lumenark::monitor {
namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(5);
constexpr auto kDoneTimeout = std::chrono::seconds(2);

// Built only after a ready report of success. The names and rates are copies from that report,
// while live figures are read through shared.
struct RunningMonitor {
  Sender<Signal> stop_sender;
  Receiver<Signal> done_receiver;
  std::string device_id;
  std::string device_name;
  std::shared_ptr<MonitorShared> shared;
  std::uint64_t generation = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct MonitorSlot {
  std::mutex mutex;
  std::optional<RunningMonitor> current;  // guarded by mutex
  std::optional<std::string> last_error;  // guarded by mutex
  std::uint64_t generation_counter = 0;   // guarded by mutex
};

MonitorSlot& slot() {
  static MonitorSlot* instance = new MonitorSlot();  // detached monitor threads may outlive main
  return *instance;
}

// Sends the stop message and waits for the thread's done notice (or its end, or 2 s).
void stop_running(RunningMonitor monitor) {
  // Callers must have released the slot lock: a thread on its way out may need it in
  // finish_monitor_with_error and would be held up for the whole wait.
  monitor.stop_sender.send(Signal{});
  (void)monitor.done_receiver.receive_for(kDoneTimeout);
}

// The shortest decimal form of an f32, so 0.3f reaches the page as 0.3 and not 0.30000001192...
double float_for_json(float value) {
  // NaN and infinity have no digits to shorten, so they are only widened.
  if (!std::isfinite(value)) return static_cast<double>(value);
  // The shortest text of a float stays well under 32 characters, so the conversion cannot run out
  // of room.
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double widened = 0;
  std::from_chars(text, end, widened);
  return widened;
}

OrderedJson optional_text(const std::optional<std::string>& text) {
  // An absent text becomes null rather than a dropped key, so the answer has the same keys in
  // every state.
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson OutputDevice::to_json() const {
  OrderedJson json = OrderedJson::object();
  json["id"] = id;
  json["name"] = name;
  json["isDefault"] = is_default;
  return json;
}

OrderedJson MonitorStatus::to_json() const {
  OrderedJson json = OrderedJson::object();
  json["running"] = running;
  json["deviceId"] = optional_text(device_id);
  json["deviceName"] = optional_text(device_name);
  json["sampleRate"] = sample_rate;
  json["channels"] = channels;
  json["volume"] = float_for_json(volume);
  json["bufferedMs"] = buffered_ms;
  json["deviceDelayMs"] = device_delay_ms;
  json["underruns"] = underruns;
  json["catchUps"] = catch_ups;
  json["error"] = optional_text(error);
  return json;
}

float clamp_monitor_volume(float volume) {
  // Must come before the clamp, which would let NaN through because its comparisons are all false.
  // Infinity also gives 1, not the upper limit.
  if (!std::isfinite(volume)) return 1.0f;
  return std::clamp(volume, 0.0f, 2.0f);
}

void stop_audio_monitor() {
  std::optional<RunningMonitor> running;
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    // Taking the record out under the lock gives it to one caller only; a second stop at the same
    // time finds nothing and returns at once.
    running.swap(slot().current);
  }
  if (running) stop_running(std::move(*running));
}

Result<MonitorStatus> start_audio_monitor(const std::optional<std::string>& device_id, std::optional<float> volume) {
  // If the old thread does not report its end in time, the start goes on regardless.
  stop_audio_monitor();
  auto shared = std::make_shared<MonitorShared>(clamp_monitor_volume(volume.value_or(1.0f)));
  auto [stop_sender, stop_receiver] = make_channel<Signal>();
  auto [done_sender, done_receiver] = make_channel<Signal>();
  auto [ready_sender, ready_receiver] = make_channel<MonitorReady>(1);

  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    // Counted before the thread exists, so a start that fails uses up a number too.
    generation = ++slot().generation_counter;
  }

  // stop_sender is copied while the other ends are moved: this function still needs it for the
  // timeout below and for the record.
  MonitorHandOver hand_over{stop_sender, std::move(ready_sender), std::move(done_sender), std::move(stop_receiver),
                            device_id, shared, generation};
  try {
    std::thread thread([hand_over = std::move(hand_over)]() mutable {
      pthread_setname_np(pthread_self(), "monitor");
      monitor_thread(std::move(hand_over));
    });
    // Nothing joins this thread; its end is learned through done_receiver.
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }

  std::optional<MonitorReady> ready = ready_receiver.receive_for(kReadyTimeout);
  if (!ready) {
    // A thread that opens its device later finds this message queued and closes the stream at once.
    stop_sender.send(Signal{});
    return fail("The output did not open");
  }
  // This path leaves the slot alone, so the failure reaches the caller only as this result and
  // last_error keeps its older text.
  if (const std::string* failure = std::get_if<std::string>(&*ready)) return fail(*failure);

  OpenedOutput& opened = std::get<OpenedOutput>(*ready);
  std::optional<RunningMonitor> replaced;
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    // Only a successful start clears the old error; a stop leaves it for the status to show.
    slot().last_error.reset();
    // Another start that ran at the same time may have installed its monitor meanwhile.
    replaced.swap(slot().current);
    slot().current = RunningMonitor{std::move(stop_sender), std::move(done_receiver), opened.device_id,
                                    opened.device_name,     shared,                  generation,
                                    opened.sample_rate,     opened.channels};
  }
  // Done after the block above, so the wait does not hold the slot lock.
  if (replaced) stop_running(std::move(*replaced));
  // Read afresh from the slot, so an overlapping start or stop shows up in the answer.
  return monitor_status();
}

void set_monitor_volume(float volume) {
  std::lock_guard<std::mutex> lock(slot().mutex);
  // Sets only the target; fill_monitor_buffer moves its gain toward it over the following frames.
  if (slot().current) slot().current->shared->volume.store(clamp_monitor_volume(volume));
}

MonitorStatus monitor_status() {
  MonitorStatus status;
  std::lock_guard<std::mutex> lock(slot().mutex);
  if (!slot().current) {
    // The other fields keep their defaults, so running is false and the figures are zero.
    status.error = slot().last_error;
    return status;
  }
  const RunningMonitor& monitor = *slot().current;
  const MonitorShared& shared = *monitor.shared;
  // The thread's flag decides, not the record's presence, so an installed monitor can be reported
  // as not running.
  status.running = !shared.stopped.load();
  status.device_id = monitor.device_id;
  status.device_name = monitor.device_name;
  status.sample_rate = monitor.sample_rate;
  status.channels = monitor.channels;
  status.volume = shared.volume.load();
  // bufferedMs counts frames of the 48 kHz bus, whatever the device's rate.
  status.buffered_ms = static_cast<std::uint32_t>(shared.buffered_frames.load() * 1000 / audio::BUS_SAMPLE_RATE);
  // Rounded down to whole milliseconds: 21,900 us gives 21.
  status.device_delay_ms = static_cast<std::uint32_t>(shared.device_delay_us.load() / 1000);
  status.underruns = shared.underruns.load();
  status.catch_ups = shared.catch_ups.load();
  {
    std::lock_guard<std::mutex> error_lock(monitor.shared->error_mutex);
    status.error = monitor.shared->error_text;
  }
  return status;
}

void finish_monitor_with_error(std::uint64_t generation, std::string error) {
  // Declared before the lock so that it is destroyed after the unlock, as locals go in reverse
  // order; the record's contents are then released outside the mutex.
  std::optional<RunningMonitor> finished;
  std::lock_guard<std::mutex> lock(slot().mutex);
  // If start 4 has replaced start 3, a late error from thread 3 finds 4 here and is dropped.
  if (!slot().current || slot().current->generation != generation) return;
  finished.swap(slot().current);
  slot().last_error = std::move(error);
}

std::optional<std::string> device_id_of(const AudioDevice& device) {
  std::optional<DeviceId> id = device.id();
  if (!id) return std::nullopt;
  return id->text();
}

std::string device_display_name(const AudioDevice& device) {
  Result<std::string> name = device.name();
  return name.ok() ? name.value() : "Output";
}

DevicePtr find_output_device(const std::string& id_text) {
  std::shared_ptr<OutputLibrary> library = output_library();
  // Direct lookup comes first; a text that does not parse or finds no device falls through to
  // comparing id texts over the whole list.
  if (std::optional<DeviceId> id = library->parse_device_id(id_text)) {
    if (DevicePtr device = library->device_by_id(*id)) return device;
  }
  Result<std::vector<DevicePtr>> devices = library->devices();
  if (!devices.ok()) return nullptr;
  for (const DevicePtr& device : devices.value()) {
    // A device whose id cannot be read gives an empty optional, which equals no string, so it
    // never matches.
    if (device->supports_output() && device_id_of(*device) == id_text) return device;
  }
  return nullptr;
}

Result<std::vector<OutputDevice>> list_output_devices() {
  std::shared_ptr<OutputLibrary> library = output_library();
  std::optional<std::string> default_id;
  // Having no default device is not a failure; the list then simply has no marked entry.
  if (DevicePtr device = library->default_output_device()) default_id = device_id_of(*device);

  LUMENARK_ASSIGN_OR_RETURN(std::vector<DevicePtr> devices, library->devices());
  std::vector<OutputDevice> listed;
  for (const DevicePtr& device : devices) {
    if (!device->supports_output()) continue;
    std::optional<std::string> id = device_id_of(*device);
    // Left out because a start selects its device by id.
    if (!id) continue;
    listed.push_back(OutputDevice{*id, device_display_name(*device), default_id && *default_id == *id});
  }
  return listed;
}

}  // namespace lumenark::monitor
