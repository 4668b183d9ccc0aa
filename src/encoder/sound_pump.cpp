#include "encoder/sound_pump.h"

#include <iterator>

namespace lumenark::encoder {
namespace {

std::vector<std::uint8_t> silent_frame() { return {std::begin(kSilentAacFrame), std::end(kSilentAacFrame)}; }

}  // namespace

std::vector<std::uint8_t> next_sound_frame(const audio::AudioConsumer& consumer, AacEncoder* encoder,
                                           std::deque<std::vector<std::uint8_t>>& pending, bool& primed) {
  if (encoder == nullptr) return silent_frame();
  const std::uint64_t queued = audio::audio_consumer_frames(consumer);
  if (queued > kSoundTrimAboveFrames) audio::audio_consumer_discard(consumer, queued - kSoundPrimeFrames);
  while (pending.empty()) {
    const std::uint64_t frames = audio::audio_consumer_frames(consumer);
    // Run dry: priming starts over. This count decides, not a later one, so sound the bus pushes
    // meanwhile waits for the full 12,000 frames like any other.
    if (frames < kSoundBlockFrames) {
      primed = false;
      break;
    }
    if (!primed && frames < kSoundPrimeFrames) break;
    primed = true;
    for (auto& encoded : aac_encode_pcm(*encoder, audio::audio_consumer_take(consumer, kSoundBlockFrames)))
      pending.push_back(std::move(encoded));
  }
  if (pending.empty()) return silent_frame();
  std::vector<std::uint8_t> frame = std::move(pending.front());
  pending.pop_front();
  return frame;
}

}  // namespace lumenark::encoder
