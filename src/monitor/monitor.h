// The audio monitor's control side: the output device list, start, stop, volume and status of the
// one monitor that plays the bus sound on a chosen device. The running monitor lives in one
// process-wide slot (with the error that ended the last one and a start counter); each start spawns
// a thread "monitor" (monitor_thread.h) and waits for its ready report.
//
// Threads: every function may be called from any thread; start and stop block their caller (up to
// 2 s for the previous monitor's end plus 5 s for the ready report, and 2 s respectively), so the
// commands run them on the async runtime. Lock order: the slot lock, then a MonitorShared error lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "monitor/output_library.h"

namespace lumenark::monitor {

using OrderedJson = nlohmann::ordered_json;

// One entry of the device list, keys in this order.
struct OutputDevice {
  std::string id;
  std::string name;
  bool is_default = false;
  OrderedJson to_json() const;
};

// The monitor's status, keys in this order.
struct MonitorStatus {
  bool running = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  float volume = 0;
  std::uint32_t buffered_ms = 0;
  std::uint32_t device_delay_ms = 0;
  std::uint64_t underruns = 0;
  std::uint64_t catch_ups = 0;
  std::optional<std::string> error;
  OrderedJson to_json() const;
};

// Not finite gives 1; otherwise clamped to [0, 2].
float clamp_monitor_volume(float volume);

// Stops any running monitor, then starts one on `device_id` (none or empty: the default output
// device) at `volume` (none: 1). Answers the status just after the start, or the thread's failure
// text ("missing", a library text), "The output did not open" when no ready report came within 5 s,
// or the system's text when the thread could not be created.
Result<MonitorStatus> start_audio_monitor(const std::optional<std::string>& device_id, std::optional<float> volume);

// Takes the running monitor out of the slot, tells its thread to stop and waits up to 2 s for it.
void stop_audio_monitor();

// Sets the running monitor's volume (clamped); without one nothing happens and nothing is kept.
void set_monitor_volume(float volume);

MonitorStatus monitor_status();

// The output devices in the library's order, the default one marked; the library's text on failure.
Result<std::vector<OutputDevice>> list_output_devices();

// Device services the monitor thread shares.
std::optional<std::string> device_id_of(const AudioDevice& device);
std::string device_display_name(const AudioDevice& device);  // "Output" when the name cannot be read
DevicePtr find_output_device(const std::string& id_text);    // nullptr when no output device has it

// Called by a monitor thread that ended with an error text: when the slot still holds the monitor
// of `generation`, takes it out and keeps `error` as the last error; otherwise nothing happens.
void finish_monitor_with_error(std::uint64_t generation, std::string error);

}  // namespace lumenark::monitor
