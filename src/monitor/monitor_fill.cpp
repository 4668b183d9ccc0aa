/*
 * Fills a device buffer in two stages: frames move from the bus consumer into a local ring, and a
 * fractional read position walks along that ring, blending neighbouring frames. A call first drops
 * an excessive backlog, then decides whether enough is queued to play, then takes from the bus
 * just what this buffer will read. Position, gain and the primed flag carry over between calls, so
 * consecutive buffers join without a seam.
 */
#include "monitor/monitor_fill.h"

#include <algorithm>
#include <cmath>

namespace lumenark::monitor {

void FrameQueue::reserve_more(std::size_t extra) {
  if (size_ + extra <= ring_.size()) return;
  // At least doubling keeps repeated single pushes cheap. The copy below reads through operator[],
  // which unrolls the ring, so head_ can restart at 0.
  std::size_t room = std::max(ring_.size() * 2, size_ + extra);
  std::vector<StereoFrame> grown(room);
  for (std::size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
  ring_ = std::move(grown);
  head_ = 0;
}

void FrameQueue::push_back(StereoFrame frame) {
  reserve_more(1);
  ring_[(head_ + size_) % ring_.size()] = frame;
  ++size_;
}

void FrameQueue::pop_front(std::size_t count) {
  head_ = (head_ + count) % ring_.size();
  size_ -= count;
}

// gain reads the member shared, not the moved-from shared_in, so shared must stay declared before
// gain. A 96,000 Hz device gives ratio 0.5.
MonitorFillState::MonitorFillState(audio::AudioConsumer consumer_in, std::shared_ptr<MonitorShared> shared_in,
                                   std::uint32_t device_sample_rate)
    : ratio(static_cast<double>(audio::BUS_SAMPLE_RATE) / static_cast<double>(device_sample_rate == 0 ? 1 : device_sample_rate)),
      consumer(std::move(consumer_in)),
      shared(std::move(shared_in)),
      gain(shared->volume.load()) {}

void append_stereo_frames(MonitorFillState& state, std::span<const float> samples) {
  std::size_t frames = samples.size() / 2;
  state.frame_queue.reserve_more(frames);
  for (std::size_t f = 0; f < frames; ++f) state.frame_queue.push_back({samples[2 * f], samples[2 * f + 1]});
}

void fill_monitor_buffer(MonitorFillState& state, std::span<float> out, std::uint16_t channels_in) {
  const std::size_t channels = channels_in == 0 ? 1 : channels_in;
  const std::size_t frames_out = out.size() / channels;
  FrameQueue& queue = state.frame_queue;

  // Catch-up: a reader this far behind would stay audibly late, so drop to the newest 60 ms.
  std::uint64_t queued = audio::audio_consumer_frames(state.consumer);
  if (queued > CATCH_UP_ABOVE_FRAMES) {
    audio::audio_consumer_discard(state.consumer, queued - CATCH_UP_KEEP_FRAMES);
    // These frames are older than the discarded ones, and position counts from their front, so
    // both must go.
    queue.clear();
    state.position = 0.0;
    state.shared->catch_ups.fetch_add(1);
    queued = audio::audio_consumer_frames(state.consumer);
  }
  state.shared->buffered_frames.store(queued);

  // Returning here takes nothing from the bus, so the sound can build up.
  if (!state.primed && queued + queue.size() < PRIME_FRAMES) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  state.primed = true;

  if (frames_out >= 1) {
    // The last output frame also blends with its successor, hence the 2: 480 frames at ratio 1
    // from position 0 end at 479 and need 481.
    double last_read = static_cast<double>(frames_out - 1) * state.ratio + state.position;
    std::uint64_t need = (last_read > 0 ? static_cast<std::uint64_t>(std::floor(last_read)) : 0) + 2;
    if (need > queue.size()) {
      std::vector<float> taken = audio::audio_consumer_take(state.consumer, need - queue.size());
      append_stereo_frames(state, taken);
    }
  }

  const float volume = state.shared->volume.load();
  for (std::size_t k = 0; k < frames_out; ++k) {
    const auto i = static_cast<std::uint64_t>(state.position);
    if (i + 1 >= queue.size()) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(k * channels), out.end(), 0.0f);
      // The next call waits for a full cushion again instead of stuttering on single frames.
      state.primed = false;
      state.shared->underruns.fetch_add(1);
      return;
    }
    const StereoFrame a = queue[i];
    const StereoFrame b = queue[i + 1];

    const double p = state.position;
    state.position = p + state.ratio;
    const auto whole = static_cast<std::uint64_t>(state.position);
    if (whole > 0) {
      // A step can pass the end of the queue. With ratio 4 and 2 frames queued, 2 are popped and
      // position stays at 2, to be skipped later.
      const std::size_t m = std::min<std::uint64_t>(whole, queue.size());
      queue.pop_front(m);
      state.position -= static_cast<double>(m);
    }

    const auto t = static_cast<float>(p - static_cast<double>(i));
    state.gain = state.gain + (volume - state.gain) * GAIN_SMOOTHING;
    float y[2];
    for (int side = 0; side < 2; ++side) {
      y[side] = std::clamp(state.gain * (a[side] + t * (b[side] - a[side])), -1.0f, 1.0f);
    }

    float* frame = out.data() + k * channels;
    if (channels == 1) {
      frame[0] = (y[0] + y[1]) * 0.5f;
    } else {
      frame[0] = y[0];
      frame[1] = y[1];
      std::fill(frame + 2, frame + channels, 0.0f);
    }
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames_out * channels), out.end(), 0.0f);
}

}  // namespace lumenark::monitor
