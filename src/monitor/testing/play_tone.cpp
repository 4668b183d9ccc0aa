// Plays a 1 kHz sine through the audio monitor on a real output device, pushed onto the bus at the
// front end's pace (960 frames every 20 ms), for the real-device test to record and measure.
// Usage: play_tone <device id> <volume> <seconds> <amplitude>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

#include "audio/audio_bus.h"
#include "monitor/monitor.h"

using namespace lumenark;

// Exit code 2 means a wrong argument count. Code 1 means the listing or the start failed, the
// device is not listed, or the monitor was no longer running after the last push.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <device id> <volume> <seconds> <amplitude>\n", argv[0]);
    return 2;
  }
  const std::string device_id = argv[1];
  const float volume = std::strtof(argv[2], nullptr);
  const double seconds = std::strtod(argv[3], nullptr);
  const double amplitude = std::strtod(argv[4], nullptr);

  Result<std::vector<monitor::OutputDevice>> devices = monitor::list_output_devices();
  if (!devices.ok()) {
    std::fprintf(stderr, "play_tone: listing failed: %s\n", devices.message().c_str());
    return 1;
  }
  bool listed = false;
  // Runs through the whole list even after a match, so the log shows every output.
  for (const auto& device : *devices) {
    std::printf("play_tone: output %s\n", device.to_json().dump().c_str());
    listed = listed || device.id == device_id;
  }
  if (!listed) {
    std::fprintf(stderr, "play_tone: %s is not among the outputs\n", device_id.c_str());
    return 1;
  }

  Result<monitor::MonitorStatus> started = monitor::start_audio_monitor(device_id, volume);
  if (!started.ok()) {
    std::fprintf(stderr, "play_tone: start failed: %s\n", started.message().c_str());
    return 1;
  }
  std::printf("play_tone: started %s\n", started->to_json().dump().c_str());

  constexpr int kFramesPerPush = 960;
  // Fifty pushes make one second: 2.5 gives 125, and a part of a push is cut off. Text that is not
  // a number parses as 0 and pushes nothing.
  const int pushes = static_cast<int>(seconds * 50);
  std::vector<float> samples(2 * kFramesPerPush);
  shell::Bytes body(samples.size() * 4);
  std::uint64_t frame = 0;
  auto next = std::chrono::steady_clock::now();
  for (int push = 0; push < pushes; ++push) {
    // `frame` runs on across pushes, so the phase has no jump at a push border. One period is 48
    // frames, 20 periods to a push.
    for (int k = 0; k < kFramesPerPush; ++k, ++frame) {
      auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 48000.0));
      samples[2 * k] = samples[2 * k + 1] = value;
    }
    std::memcpy(body.data(), samples.data(), body.size());
    audio::audio_push(body);
    // The deadline grows from the previous deadline, not from the current time, so late wake-ups
    // do not add up.
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }

  // Read before the stop, so `running` tells whether the monitor lasted through playback.
  monitor::MonitorStatus status = monitor::monitor_status();
  std::printf("play_tone: status %s\n", status.to_json().dump().c_str());
  monitor::stop_audio_monitor();
  return status.running ? 0 : 1;
}
