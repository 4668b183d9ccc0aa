// The sound pump against a real AAC encoder: what it takes from the queue is checked by encoding the
// same blocks through a second encoder, which gives the same frames for the same input.
#include "encoder/sound_pump.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumenark::encoder {
namespace {

using Frame = std::vector<std::uint8_t>;

const Frame kSilent(std::begin(kSilentAacFrame), std::end(kSilentAacFrame));

// Interleaved stereo sound whose every stretch differs from every other: a rising tone.
std::vector<float> tone(std::uint64_t first_frame, std::uint64_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double n = static_cast<double>(first_frame * 2 + i);
    samples[i] = static_cast<float>(0.3 * std::sin(0.01 * n + 1e-7 * n * n));
  }
  return samples;
}

std::unique_ptr<AacEncoder> make_encoder() {
  auto made = aac_encoder_create(128000);
  EXPECT_TRUE(made.ok()) << made.message();
  return made.ok() ? std::move(*made) : nullptr;
}

// The first `count` frames a fresh encoder gives for `tone` from `first_frame` on, fed 1024 frames
// at a time.
std::vector<Frame> reference(std::uint64_t first_frame, std::size_t count) {
  std::unique_ptr<AacEncoder> encoder = make_encoder();
  std::vector<Frame> out;
  for (std::uint64_t at = first_frame; encoder && out.size() < count && at < first_frame + 100 * 1024; at += 1024)
    for (Frame& frame : aac_encode_pcm(*encoder, tone(at, 1024))) out.push_back(std::move(frame));
  out.resize(std::min(out.size(), count));
  return out;
}

class SoundPumpTest : public ::testing::Test {
 protected:
  SoundPumpTest() : encoder_(make_encoder()), consumer_(audio::audio_consumer_new()) {}

  // Queues `frames` more of the tone, continuing where the last push ended.
  void queue(std::uint64_t frames) {
    ASSERT_TRUE(audio::audio_consumer_push(consumer_, tone(pushed_, frames)));
    pushed_ += frames;
  }
  std::uint64_t queued() const { return audio::audio_consumer_frames(consumer_); }
  Frame next() { return pump_.next_frame(consumer_, encoder_.get()); }

  std::unique_ptr<AacEncoder> encoder_;
  audio::AudioConsumer consumer_;
  SoundPump pump_;
  std::uint64_t pushed_ = 0;
};

TEST_F(SoundPumpTest, SilenceUntilTwelveThousandFramesThenTheQueueInOrder) {
  ASSERT_TRUE(encoder_);
  queue(kSoundPrimeFrames - 1);
  EXPECT_EQ(next(), kSilent);
  EXPECT_EQ(next(), kSilent);
  EXPECT_FALSE(pump_.primed());
  EXPECT_EQ(queued(), kSoundPrimeFrames - 1);  // nothing taken while priming

  queue(1);
  std::vector<Frame> got;
  for (int i = 0; i < 8; ++i) got.push_back(next());
  EXPECT_TRUE(pump_.primed());
  // Whole blocks were taken from the front: the frames are those of the sound from its start.
  EXPECT_EQ((kSoundPrimeFrames - queued()) % kSoundBlockFrames, 0u);
  EXPECT_EQ(got, reference(0, got.size()));
}

TEST_F(SoundPumpTest, RunningDryStartsPrimingOverButPendingFramesStillGoOut) {
  ASSERT_TRUE(encoder_);
  queue(kSoundPrimeFrames);
  EXPECT_NE(next(), kSilent);
  // A frame still pending is answered even with the queue below one block; priming holds.
  audio::audio_consumer_discard(consumer_, queued());
  pump_.pending_for_test().assign({Frame{1, 2, 3}, Frame{4, 5}});
  EXPECT_EQ(next(), (Frame{1, 2, 3}));
  EXPECT_TRUE(pump_.primed());
  EXPECT_EQ(next(), (Frame{4, 5}));
  EXPECT_TRUE(pump_.primed());

  // Below one block with nothing pending: silence, and priming starts over.
  queue(kSoundBlockFrames - 1);
  EXPECT_EQ(next(), kSilent);
  EXPECT_FALSE(pump_.primed());
  EXPECT_EQ(queued(), kSoundBlockFrames - 1);
  // A block or more, but short of 12,000: still silence, nothing taken.
  queue(kSoundPrimeFrames - kSoundBlockFrames);
  EXPECT_EQ(next(), kSilent);
  EXPECT_FALSE(pump_.primed());
  EXPECT_EQ(queued(), kSoundPrimeFrames - 1);
  queue(1);
  EXPECT_NE(next(), kSilent);
  EXPECT_TRUE(pump_.primed());
}

TEST_F(SoundPumpTest, ABacklogAboveSeventyTwoThousandKeepsOnlyTheNewestTwelveThousand) {
  struct Case {
    std::uint64_t queued;
    std::uint64_t first_encoded;  // the frame of the tone the first block starts at
  };
  const Case cases[] = {
      {kSoundTrimAboveFrames, 0},  // exactly 72,000 is kept
      {kSoundTrimAboveFrames + 1, kSoundTrimAboveFrames + 1 - kSoundPrimeFrames},
  };
  // The tone tells the two stretches apart, so the comparison below sees which one was encoded.
  ASSERT_NE(reference(cases[0].first_encoded, 3), reference(cases[1].first_encoded, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    encoder_ = make_encoder();
    ASSERT_TRUE(encoder_);
    consumer_ = audio::audio_consumer_new();
    pump_ = SoundPump();
    pushed_ = 0;
    queue(c.queued);
    std::vector<Frame> got;
    for (int i = 0; i < 3; ++i) got.push_back(next());
    EXPECT_EQ(got, reference(c.first_encoded, got.size()));
    EXPECT_EQ((c.queued - c.first_encoded - queued()) % kSoundBlockFrames, 0u);
  }
}

TEST_F(SoundPumpTest, WithoutAnEncoderOnlySilenceAndTheQueueIsNotRead) {
  queue(kSoundTrimAboveFrames + 5000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pump_.next_frame(consumer_, nullptr), kSilent);
  EXPECT_EQ(queued(), kSoundTrimAboveFrames + 5000);
  EXPECT_FALSE(pump_.primed());
}

}  // namespace
}  // namespace lumenark::encoder
