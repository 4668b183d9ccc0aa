// State shared by the audio monitor's control commands, its thread and its stream callbacks.
// Reference-counted; every field but `error_text` is a lock-free atomic used without a lock.
// Lock order: the monitor slot lock may be held while `error_mutex` is taken, never the reverse.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lumenark::monitor {

struct MonitorShared {
  explicit MonitorShared(float initial_volume) : volume(initial_volume) {}

  std::mutex error_mutex;
  std::optional<std::string> error_text;  // guarded by error_mutex; "unplugged" once the device went away

  std::atomic<std::uint64_t> buffered_frames{0};  // bus frames queued at the last data callback
  std::atomic<std::uint64_t> device_delay_us{0};  // callback to playback of its first frame
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> catch_ups{0};
  std::atomic<float> volume;            // 0 to 2; the fill's target gain
  std::atomic<bool> stopped{false};     // set by the monitor thread once told to stop
};

}  // namespace lumenark::monitor
