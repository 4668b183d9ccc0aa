/*
 * Pushes known samples onto the bus, runs the fill code directly on a state with its own consumer,
 * and checks the output, the counters and what is left on the bus. No device or thread takes part:
 * one fill call stands for one device callback. Most signals encode the frame index in the sample
 * value, so an output sample tells which source frame it came from.
 */
#include "monitor/monitor_fill.h"

#include <cmath>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumenark::monitor {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FloatNear;

// Source frame k of a test signal: left k/100000, right -k/200000 (small enough never to clip).
float left_of(std::size_t k) { return static_cast<float>(k) / 100000.0f; }
float right_of(std::size_t k) { return -static_cast<float>(k) / 200000.0f; }

// Takes the index of the first frame, so that successive calls can continue one signal.
void push_frames(std::size_t first, std::size_t count) {
  shell::Bytes body;
  for (std::size_t k = first; k < first + count; ++k) {
    for (float s : {left_of(k), right_of(k)}) {
      std::uint8_t bytes[4];
      std::memcpy(bytes, &s, 4);
      body.insert(body.end(), bytes, bytes + 4);
    }
  }
  audio::audio_push(body);
}

struct Fixture {
  // The state shares the same MonitorShared, so a test can change the volume or read counters from
  // outside.
  explicit Fixture(std::uint32_t rate, float volume = 1.0f)
      : shared(std::make_shared<MonitorShared>(volume)), state(audio::audio_consumer_new(), shared, rate) {}
  std::uint64_t bus_frames() { return audio::audio_consumer_frames(state.consumer); }
  std::vector<float> fill(std::size_t samples, std::uint16_t channels = 2) {
    // 42 lies outside the clamped output range of -1 to 1, so a sample the fill failed to write
    // stands out.
    std::vector<float> out(samples, 42.0f);
    fill_monitor_buffer(state, out, channels);
    return out;
  }
  std::shared_ptr<MonitorShared> shared;
  MonitorFillState state;
};

TEST(MonitorFill, StaysSilentUntilSixtyMillisecondsAreQueued) {
  Fixture f(48000);
  push_frames(0, 1000);
  EXPECT_THAT(f.fill(960), Each(0.0f));
  EXPECT_FALSE(f.state.primed);
  EXPECT_EQ(f.bus_frames(), 1000u);  // nothing taken while priming

  push_frames(1000, 1880);  // 2,880 in all
  std::vector<float> out = f.fill(960);
  EXPECT_TRUE(f.state.primed);
  // Frame 0 of the signal is zero and looks like silence, so frame 1 is the first to prove that
  // sound plays.
  EXPECT_FLOAT_EQ(out[2], left_of(1));
  EXPECT_FLOAT_EQ(out[3], right_of(1));
}

TEST(MonitorFill, DiscardsABacklogAboveThreeHundredMilliseconds) {
  struct Case {
    std::size_t queued;
    std::uint64_t kept;
    std::uint64_t catch_ups;
  };
  // The limit itself, 14,400, is still tolerated; one frame more triggers the catch-up.
  for (Case c : {Case{20000, 2880, 1}, Case{14400, 14400, 0}, Case{14401, 2880, 1}}) {
    Fixture f(48000);
    push_frames(0, 10);
    // Set by hand to show that a catch-up does not send the monitor back to priming.
    f.state.primed = true;
    append_stereo_frames(f.state, std::vector<float>{1, 2, 3, 4});
    f.state.position = 0.5;
    // Ten frames are already on the bus, so this brings the total to c.queued.
    push_frames(10, c.queued - f.bus_frames());
    f.fill(0);  // an empty buffer runs only the steps before the top-up
    EXPECT_EQ(f.bus_frames(), c.kept) << c.queued;
    EXPECT_EQ(f.shared->buffered_frames.load(), c.kept) << c.queued;
    EXPECT_EQ(f.shared->catch_ups.load(), c.catch_ups) << c.queued;
    EXPECT_EQ(f.state.frame_queue.size(), c.catch_ups ? 0u : 2u) << c.queued;
    EXPECT_EQ(f.state.position, c.catch_ups ? 0.0 : 0.5) << c.queued;
    EXPECT_TRUE(f.state.primed);
  }
  // The newest frames are the ones kept.
  Fixture f(48000);
  push_frames(0, 20000);
  std::vector<float> out = f.fill(2);
  // The oldest 17,120 frames are gone, so playback begins at frame 17,120.
  EXPECT_FLOAT_EQ(out[0], left_of(20000 - 2880));
}

TEST(MonitorFill, TakesWhatTheBufferReadsUpToTheSecondFrameOfTheLastPair) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames_out;
    std::uint64_t taken;
  };
  // At 44,100 the last read is 440 * 48000 / 44100 = 478.9, so 478 + 2 = 480 frames; at 96,000 it
  // is 959 * 0.5 = 479.5, so 481.
  for (Case c : {Case{48000, 480, 481}, Case{44100, 441, 480}, Case{96000, 960, 481}}) {
    Fixture f(c.rate);
    push_frames(0, 10000);
    f.fill(c.frames_out * 2);
    EXPECT_EQ(10000 - f.bus_frames(), c.taken) << c.rate;
  }
}

TEST(MonitorFill, PassesSourceFramesAtTheBusRateAndMidpointsAtDoubleRate) {
  Fixture same(48000);
  push_frames(0, 3000);
  std::vector<float> out = same.fill(960);
  for (std::size_t k = 0; k < 480; ++k) {
    ASSERT_FLOAT_EQ(out[2 * k], left_of(k)) << k;
    ASSERT_FLOAT_EQ(out[2 * k + 1], right_of(k)) << k;
  }
  // The fraction carries into the next buffer: no seam.
  out = same.fill(2);
  // The first call took 481 frames but moved on by 480, so frame 480 was still waiting in the
  // local queue.
  EXPECT_FLOAT_EQ(out[0], left_of(480));

  Fixture doubled(96000);
  push_frames(0, 3000);
  out = doubled.fill(1920);
  for (std::size_t k = 0; k < 480; ++k) {
    ASSERT_FLOAT_EQ(out[4 * k], left_of(k)) << k;
    // At ratio 0.5 the even output frames fall on a source frame and the odd ones halfway to the
    // next; index 4k + 2 is the left sample of an odd one.
    ASSERT_FLOAT_EQ(out[4 * k + 2], (left_of(k) + left_of(k + 1)) * 0.5f) << k;
  }
}

TEST(MonitorFill, GainFollowsTheVolumeSmoothly) {
  Fixture f(48000);
  // Changed after the state took 1 as its starting gain, so the gain has to travel.
  f.shared->volume = 0.0f;
  push_frames(0, 3000);
  f.fill(960);
  // Each frame keeps 99.8% of the gain when the target is 0, and 0.998 to the power 480 is about
  // 0.3825.
  EXPECT_NEAR(f.state.gain, 0.3825f, 0.0005f);
  float before = f.state.gain;
  f.fill(2);
  EXPECT_LT(f.state.gain, before);

  // Twice the volume: a sample of 0.8 clips to 1.0 once the gain passes 1.25.
  Fixture loud(48000);
  loud.shared->volume = 2.0f;
  std::vector<float> body(2 * 3000, 0.8f);
  shell::Bytes bytes(body.size() * 4);
  std::memcpy(bytes.data(), body.data(), bytes.size());
  audio::audio_push(bytes);
  // After 1,000 frames the gain is about 2 - 0.135 = 1.865, so 0.8 would reach 1.49 without the
  // clamp; the first frame is only about 0.802.
  std::vector<float> out = loud.fill(2 * 1000);
  EXPECT_LT(out[0], 1.0f);
  EXPECT_GT(loud.state.gain, 1.25f);
  EXPECT_FLOAT_EQ(out.back(), 1.0f);
}

TEST(MonitorFill, MapsStereoOntoTheDeviceChannels) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> first_frame;
  };
  for (const Case& c : {Case{1, {(left_of(1) + right_of(1)) * 0.5f}}, Case{2, {left_of(1), right_of(1)}},
                        Case{6, {left_of(1), right_of(1), 0, 0, 0, 0}}, Case{0, {(left_of(1) + right_of(1)) * 0.5f}}}) {
    Fixture f(48000);
    // Starts at frame 1 because frame 0 is all zeros and could not be told from silence.
    push_frames(1, 3000);
    std::vector<float> out = f.fill(std::max<std::size_t>(c.channels, 1) * 4, c.channels);
    std::vector<float> expected = c.first_frame;
    // Exact comparison works because the gain starts at the volume, 1, and stays there, and at
    // ratio 1 nothing is blended.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << c.channels << " channels";
  }
  // Mono of a real frame: (left + right) / 2 of the clamped values.
  Fixture mono(48000);
  std::vector<float> body{0.9f, 0.5f, 0.9f, 0.5f, 0.9f, 0.5f};
  // Padded with silence to 3,000 frames, since fewer than 2,880 would not start playback. Two
  // output frames read three source frames, which all carry the sound.
  body.resize(2 * 3000, 0.0f);
  shell::Bytes bytes(body.size() * 4);
  std::memcpy(bytes.data(), body.data(), bytes.size());
  audio::audio_push(bytes);
  EXPECT_THAT(mono.fill(2, 1), ElementsAre(FloatNear(0.7f, 1e-6), FloatNear(0.7f, 1e-6)));
}

TEST(MonitorFill, WritesZerosPastTheWholeFrames) {
  Fixture f(48000);
  push_frames(1, 3000);
  // Seven samples hold three stereo frames and one sample left over, which must be zeroed.
  std::vector<float> out = f.fill(7, 2);
  EXPECT_FLOAT_EQ(out[4], left_of(3));
  EXPECT_EQ(out[6], 0.0f);

  // Less than one frame: zeros, nothing taken, the gain does not move.
  Fixture small(48000);
  small.shared->volume = 0.0f;
  push_frames(0, 3000);
  // Three samples are less than one frame of four channels, so the fill has no frame to compute.
  EXPECT_THAT(small.fill(3, 4), Each(0.0f));
  EXPECT_EQ(small.bus_frames(), 3000u);
  EXPECT_TRUE(small.state.primed);
  EXPECT_EQ(small.state.gain, 1.0f);
}

TEST(MonitorFill, AnUnderrunSilencesTheRestAndWaitsToPrimeAgain) {
  Fixture f(48000);
  push_frames(1, 2880);
  // Output needs a pair of source frames, so 2,880 queued frames give 2,879 output frames; the
  // last one stays in the local queue as the left half of the next pair.
  std::vector<float> out = f.fill(2 * 4000);
  EXPECT_FLOAT_EQ(out[2 * 2878], left_of(2879));
  EXPECT_THAT(std::vector<float>(out.begin() + 2 * 2879, out.end()), Each(0.0f));
  EXPECT_EQ(f.shared->underruns.load(), 1u);
  EXPECT_FALSE(f.state.primed);

  push_frames(2881, 1000);
  EXPECT_THAT(f.fill(2 * 100), Each(0.0f));
  EXPECT_EQ(f.shared->underruns.load(), 1u);  // silence while priming is not an underrun
  // The kept frame counts too: 1 + 1,000 + 1,900 = 2,901, which passes the 2,880 needed to play
  // again.
  push_frames(3881, 1900);
  out = f.fill(2 * 100);
  EXPECT_NE(out[0], 0.0f);
  EXPECT_TRUE(f.state.primed);
}

TEST(MonitorFill, AppendKeepsWholePairsInOrderAndGrows) {
  Fixture f(48000);
  // The fifth sample has no partner and is dropped.
  append_stereo_frames(f.state, std::vector<float>{1, 2, 3, 4, 5});
  ASSERT_EQ(f.state.frame_queue.size(), 2u);
  EXPECT_THAT(f.state.frame_queue[1], ElementsAre(3, 4));

  f.state.frame_queue.pop_front(1);  // the ring's front is no longer at its start
  std::vector<float> many(2 * QUEUE_INITIAL_FRAMES, 0.0f);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i);
  append_stereo_frames(f.state, many);
  // One frame left plus 4,096 new ones is one more than fits, so the ring grows. The checks below
  // would fail if the copy ignored where the old front was.
  EXPECT_GT(f.state.frame_queue.room(), QUEUE_INITIAL_FRAMES);
  ASSERT_EQ(f.state.frame_queue.size(), 1 + QUEUE_INITIAL_FRAMES);
  EXPECT_THAT(f.state.frame_queue[0], ElementsAre(3, 4));
  for (std::size_t k = 0; k < QUEUE_INITIAL_FRAMES; ++k) {
    ASSERT_EQ(f.state.frame_queue[1 + k][0], static_cast<float>(2 * k));
  }
}

}  // namespace
}  // namespace lumenark::monitor
