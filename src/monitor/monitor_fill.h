// The core of the monitor's data callback: turns the bus sound queued for the monitor (stereo f32 at
// 48 kHz) into one device buffer of f32 samples at the device's rate and channel count. Keeps the
// monitor near live (a backlog above 300 ms is thrown away), waits for 60 ms of sound before it
// plays, resamples linearly, follows volume changes smoothly and fills a shortfall with silence.
//
// One MonitorFillState per output stream, used on the audio library's callback thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_bus.h"
#include "monitor/monitor_shared.h"

namespace lumenark::monitor {

inline constexpr std::uint64_t CATCH_UP_ABOVE_FRAMES = 14400;
inline constexpr std::uint64_t CATCH_UP_KEEP_FRAMES = 2880;
inline constexpr std::uint64_t PRIME_FRAMES = 2880;
inline constexpr float GAIN_SMOOTHING = 0.002f;
inline constexpr std::size_t QUEUE_INITIAL_FRAMES = 4096;

using StereoFrame = std::array<float, 2>;

// A growable circular queue of stereo frames; index 0 is the front (oldest). Never shrinks.
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t initial_room) : ring_(initial_room) {}

  std::size_t size() const { return size_; }
  std::size_t room() const { return ring_.size(); }
  const StereoFrame& operator[](std::size_t index) const { return ring_[(head_ + index) % ring_.size()]; }
  void push_back(StereoFrame frame);
  void pop_front(std::size_t count);  // REQUIRES: count <= size()
  void clear() { head_ = size_ = 0; }
  void reserve_more(std::size_t extra);

 private:
  std::vector<StereoFrame> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct MonitorFillState {
  // device_sample_rate 0 counts as 1.
  MonitorFillState(audio::AudioConsumer consumer, std::shared_ptr<MonitorShared> shared, std::uint32_t device_sample_rate);

  FrameQueue frame_queue{QUEUE_INITIAL_FRAMES};
  double ratio;           // source frames per output frame
  double position = 0.0;  // read position in source frames from the front of frame_queue
  audio::AudioConsumer consumer;
  std::shared_ptr<MonitorShared> shared;
  float gain;             // applied gain, moving toward the volume frame by frame
  bool primed = false;    // enough sound arrived to play; false again after an underrun
};

// Writes all of `out` (interleaved, `channels` samples per frame; 0 counts as 1). Cannot fail.
void fill_monitor_buffer(MonitorFillState& state, std::span<float> out, std::uint16_t channels);

// Appends each complete (left, right) pair of `samples` to the frame queue; a lone last one is ignored.
void append_stereo_frames(MonitorFillState& state, std::span<const float> samples);

}  // namespace lumenark::monitor
