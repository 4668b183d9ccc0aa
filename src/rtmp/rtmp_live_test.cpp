#include "rtmp/rtmp_live.h"

#include <gtest/gtest.h>

namespace lumenark::rtmp {
namespace {

TEST(FlvTags, SequenceHeaderAndVideoTag) {
  const std::vector<std::uint8_t> sps = {0x67, 0x42, 0xC0, 0x1F, 0xAA};
  const std::vector<std::uint8_t> pps = {0x68, 0xCE};
  EXPECT_EQ(avc_sequence_header(sps, pps),
            (std::vector<std::uint8_t>{0x17, 0, 0, 0, 0, 0x01, 0x42, 0xC0, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x42, 0xC0,
                                       0x1F, 0xAA, 0x01, 0, 2, 0x68, 0xCE}));
  const std::vector<std::uint8_t> data = {0, 0, 0, 1, 0x65};
  EXPECT_EQ(flv_video_tag_header(data, true), (std::vector<std::uint8_t>{0x17, 1, 0, 0, 0, 0, 0, 0, 1, 0x65}));
  EXPECT_EQ(flv_video_tag_header(data, false)[0], 0x27);
}

// A meter at `now` whose connection went live at 0, with one video tag of `tag_bytes` every
// `frame_every` ms and `write_ms` of writing in each 100 ms.
RtmpMeasures measure(std::uint64_t now, std::uint64_t frame_every, std::uint64_t tag_bytes, std::uint64_t write_ms) {
  RtmpMeter m;
  for (std::uint64_t t = 0; t < now; t += frame_every) {
    m.frame_times.push_back(t);
    m.sent.emplace_back(t, tag_bytes);
  }
  for (std::uint64_t t = 0; write_ms != 0 && t < now; t += 100) m.write_times.emplace_back(t, write_ms);
  return rtmp_measure(m, now);
}

TEST(RtmpMeasure, Rules) {
  struct Case {
    std::uint64_t now, every, bytes, write_ms;
    std::uint64_t dropped;
    std::uint32_t dropped_pct;
    bool backlog;
    const char* warning;  // nullptr: none
    float fps;
    std::uint32_t kbps;
  };
  const Case cases[] = {
      // Full rate: 30 a second over 5 s of 1000-byte tags.
      {20000, 33, 1000, 0, 0, 0, false, nullptr, 30.4f, 243},
      // Half rate after 10 s: dropped counts the shortfall of the last minute.
      {20000, 66, 1000, 0, 296, 49, false, "dropping", 15.2f, 121},
      // Half rate before 10 s: nothing dropped yet.
      {9000, 66, 1000, 0, 0, 0, false, nullptr, 15.2f, 121},
      // Writes took 30 ms of every 100: backlog, unless dropping wins.
      {20000, 33, 1000, 30, 0, 0, true, "backlog", 30.4f, 243},
      {20000, 66, 1000, 30, 296, 49, true, "dropping", 15.2f, 121},
      // During the first 2 s no backlog; the window is the time since going live.
      {1000, 33, 1000, 90, 0, 0, false, nullptr, 31.0f, 248},
      // fps never shows above 99.
      {20000, 5, 10, 0, 0, 0, false, nullptr, 99.0f, 16},
  };
  for (const Case& c : cases) {
    RtmpMeasures got = measure(c.now, c.every, c.bytes, c.write_ms);
    EXPECT_EQ(got.dropped, c.dropped) << c.now << "/" << c.every;
    EXPECT_EQ(got.dropped_pct, c.dropped_pct) << c.now << "/" << c.every;
    EXPECT_EQ(got.backlog, c.backlog) << c.now << "/" << c.every;
    EXPECT_EQ(got.warning.has_value(), c.warning != nullptr) << c.now << "/" << c.every;
    if (c.warning && got.warning) EXPECT_EQ(*got.warning, c.warning);
    EXPECT_FLOAT_EQ(got.fps, c.fps) << c.now << "/" << c.every;
    EXPECT_EQ(got.kbps, c.kbps) << c.now << "/" << c.every;
  }
}

TEST(RtmpMeasure, OldRecordsLeaveTheirWindows) {
  RtmpMeter m;
  m.sent = {{1000, 5}, {70000, 7}};
  m.frame_times = {1000, 9000, 70000};
  m.write_times = {{1000, 3}, {70000, 4}};
  (void)rtmp_measure(m, 71000);
  EXPECT_EQ(m.sent.size(), 1u);
  EXPECT_EQ(m.write_times.size(), 1u);
  EXPECT_EQ(m.frame_times, (std::deque<std::uint64_t>{70000}));
}

TEST(RtmpSound, SilenceUntilPrimedThenEncodedFrames) {
  SoundState sound;
  sound.consumer = audio::audio_consumer_new();
  const std::vector<std::uint8_t> silent(std::begin(encoder::kSilentAacFrame), std::end(encoder::kSilentAacFrame));
  EXPECT_EQ(next_aac_frame(sound), silent);  // no encoder: silence, the queue untouched
  auto made = encoder::aac_encoder_create(128000);
  ASSERT_TRUE(made.ok());
  sound.encoder = std::move(*made);
  std::vector<float> block(2 * 11000, 0.25f);
  audio::audio_push(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * 4));
  EXPECT_EQ(next_aac_frame(sound), silent);  // 11,000 frames: not primed yet
  EXPECT_FALSE(sound.pump.primed());
  std::vector<float> more(2 * 2000, 0.25f);
  audio::audio_push(std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size() * 4));
  for (int i = 0; i < 5; ++i) (void)next_aac_frame(sound);
  EXPECT_TRUE(sound.pump.primed());
  EXPECT_LT(audio::audio_consumer_frames(sound.consumer), 13000u - 4 * 1024u);
  // A backlog above 72,000 frames is cut to the newest 12,000.
  std::vector<float> flood(2 * 80000, 0.25f);
  audio::audio_push(std::span(reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size() * 4));
  sound.pump.pending_for_test().clear();
  (void)next_aac_frame(sound);
  EXPECT_LE(audio::audio_consumer_frames(sound.consumer), 12000u);
}

}  // namespace
}  // namespace lumenark::rtmp
