/*
 * Checks the sound helpers against exact values: sample conversion, the tick schedule and the
 * trimming of a queue. The first two work on plain values, while the last creates a consumer,
 * pushes samples through the audio bus and reads back one tick.
 */
#include "cast/live_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace lumenark::cast {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(PcmF32ToI16, ClampsScalesAndRoundsHalvesAwayFromZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float samples[] = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, nan, -2.0f, 0.0f, 1.0f / 32767 * 0.5f};
  const std::int16_t expected[] = {32767, -32767, 16384, -16384, 32767, 0, -32767, 0, 1};
  std::string bytes = pcm_f32_to_i16(samples);
  ASSERT_EQ(bytes.size(), 2 * std::size(samples));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // The bytes go through unsigned char first, so a negative char cannot spread its sign bits
    // over the high half.
    auto lo = static_cast<unsigned char>(bytes[2 * i]), hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    EXPECT_EQ(static_cast<std::int16_t>(lo | (hi << 8)), expected[i]) << i;
  }
}

TEST(NextSoundTick, KeepsThePeriodAndSkipsMissedTicksToTheNextBoundary) {
  const Clock::time_point start{};
  EXPECT_EQ(next_sound_tick(start, start, start + milliseconds(1)), start + milliseconds(20));
  // Ran 75 ms late: the ticks at 20, 40 and 60 are skipped, not made up.
  EXPECT_EQ(next_sound_tick(start, start, start + milliseconds(75)), start + milliseconds(80));
  // Here now falls exactly on the boundary at 60 ms; that tick counts as passed, so the answer is
  // 80.
  EXPECT_EQ(next_sound_tick(start, start + milliseconds(40), start + milliseconds(60)), start + milliseconds(80));
}

TEST(SoundTick, TrimsABacklogToItsNewestTenthOfASecond) {
  struct Case {
    std::size_t queued_frames;
    std::size_t sent_bytes;
  };
  // Bytes sent are frames times two channels times two bytes: 30,000 frames are cut to 4,800,
  // giving 19,200 bytes, while 24,000 is just at the limit and goes out whole.
  for (Case c : {Case{30000, 19200}, Case{24000, 96000}, Case{960, 3840}, Case{0, 0}}) {
    audio::AudioConsumer consumer = audio::audio_consumer_new();
    std::vector<float> samples(2 * c.queued_frames);
    // A rising ramp, so keeping the wrong end of the queue would show in the first sample sent.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 1e6f;
    std::vector<std::uint8_t> body(samples.size() * 4);
    std::memcpy(body.data(), samples.data(), body.size());
    audio::audio_push(body);
    std::string message = sound_tick(consumer);
    EXPECT_EQ(message.size(), c.sent_bytes) << c.queued_frames;
    if (c.queued_frames == 30000) {
      // The newest 4,800 frames: the first sample sent is sample 50,400 of the push.
      EXPECT_EQ(message.substr(0, 2), pcm_f32_to_i16(std::span<const float>(&samples[50400], 1)));
    }
    // One tick empties the queue, because what remains after trimming never exceeds what one take
    // allows.
    EXPECT_EQ(audio::audio_consumer_frames(consumer), 0u);
  }
}

}  // namespace
}  // namespace lumenark::cast
