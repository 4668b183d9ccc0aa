// SoundPump: turns the program sound queued in an audio consumer into raw AAC frames, one frame per
// call, for the recorder and the live stream alike. It buffers 12,000 stereo frames (250 ms) before
// the first encoded frame and again after the queue has run dry, cuts a backlog above 72,000 frames
// (1.5 s) to the newest 12,000, and answers the silent frame wherever no encoded frame is at hand, so
// a caller that counts frames keeps its sound clock running. The pump holds the frames the encoder
// gave ahead and whether it is primed; the caller owns the consumer and the encoder, and calls from
// the one thread that owns the encoder.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "audio/audio_bus.h"
#include "encoder/aac_encoder.h"

namespace lumenark::encoder {

// Queue thresholds in stereo frames.
inline constexpr std::uint64_t kSoundPrimeFrames = 12000;
inline constexpr std::uint64_t kSoundTrimAboveFrames = 72000;
// Stereo frames the encoder takes at a time: one AAC frame's worth.
inline constexpr std::uint64_t kSoundBlockFrames = 1024;

class SoundPump {
 public:
  // The next AAC frame: the oldest pending one when there is one; else, once primed, what the
  // encoder gives for the oldest 1024 frames of `consumer` (taken block by block until a frame
  // comes out); else the silent frame. The pump becomes primed on reaching 12,000 queued frames
  // and stops being so when the queue holds under 1024 frames with nothing pending. Without an
  // encoder (null) the answer is always the silent frame and the consumer is not read.
  std::vector<std::uint8_t> next_frame(const audio::AudioConsumer& consumer, AacEncoder* encoder);

  bool primed() const { return primed_; }
  // The frames the encoder gave ahead of the calls, oldest first.
  std::deque<std::vector<std::uint8_t>>& pending_for_test() { return pending_; }

 private:
  std::deque<std::vector<std::uint8_t>> pending_;
  bool primed_ = false;
};

}  // namespace lumenark::encoder
