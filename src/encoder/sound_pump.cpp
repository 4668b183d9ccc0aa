#include "encoder/sound_pump.h"

#include <iterator>

namespace lumenark::encoder {
namespace {

std::vector<std::uint8_t> silent_frame() { return {std::begin(kSilentAacFrame), std::end(kSilentAacFrame)}; }

}  // namespace

std::vector<std::uint8_t> SoundPump::next_frame(const audio::AudioConsumer& consumer, AacEncoder* encoder) {
  if (encoder == nullptr) return silent_frame();
  const std::uint64_t queued = audio::audio_consumer_frames(consumer);
  if (queued > kSoundTrimAboveFrames) audio::audio_consumer_discard(consumer, queued - kSoundPrimeFrames);
  while (pending_.empty()) {
    const std::uint64_t frames = audio::audio_consumer_frames(consumer);
    // Run dry: priming starts over. This count decides, not a later one, so sound the bus pushes
    // meanwhile waits for the full 12,000 frames like any other.
    if (frames < kSoundBlockFrames) {
      primed_ = false;
      break;
    }
    if (!primed_ && frames < kSoundPrimeFrames) break;
    primed_ = true;
    for (auto& encoded : aac_encode_pcm(*encoder, audio::audio_consumer_take(consumer, kSoundBlockFrames)))
      pending_.push_back(std::move(encoded));
  }
  if (pending_.empty()) return silent_frame();
  std::vector<std::uint8_t> frame = std::move(pending_.front());
  pending_.pop_front();
  return frame;
}

}  // namespace lumenark::encoder
