/*
 * Checks how the encoder turns pictures into timed, length-prefixed samples. The fixture hands it
 * a scripted transform and keeps a plain pointer to that, so a test queues answers first, encodes,
 * then reads the call log, the submitted times or the pending samples. An empty script means input
 * accepted and no output ready, which lets an encode call finish. The repacking test needs no
 * encoder at all, and the last test runs a real one, draining it before the samples are counted.
 */
#include "encoder/h264_encoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace lumenark::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A transform that records what it was given and answers from a script.
class ScriptedTransform : public VideoTransform {
 public:
  std::vector<std::int64_t> times;
  std::deque<InputAnswer> input_answers;
  std::deque<Output> outputs;
  std::vector<std::string> log;

  // The time is recorded before the answer is chosen, so a refused picture that is submitted again
  // appears twice in `times`. A null picture is logged but leaves no time.
  InputAnswer process_input(const std::vector<std::uint8_t>* nv12, std::int64_t time_ms, int& error) override {
    log.push_back("in");
    if (nv12 != nullptr) times.push_back(time_ms);
    InputAnswer answer = InputAnswer::kAccepted;
    if (!input_answers.empty()) answer = input_answers.front(), input_answers.pop_front();
    if (answer != InputAnswer::kAccepted) error = -11;
    return answer;
  }
  Output process_output() override {
    log.push_back("out");
    if (outputs.empty()) return Output{OutputAnswer::kNeedMoreInput, {}, {}, false, 0};
    Output out = std::move(outputs.front());
    outputs.pop_front();
    return out;
  }
};

VideoTransform::Output sample(Bytes bytes, std::int64_t time_ms, bool key) {
  return {VideoTransform::OutputAnswer::kSample, std::move(bytes), time_ms, key, 0};
}

struct Fixture {
  // Borrowed: taken before ownership moves to the encoder, so use it only while `encoder` lives.
  ScriptedTransform* transform;
  std::unique_ptr<H264Encoder> encoder;
  Bytes picture = Bytes(4 * 4 * 4, 0);
  Fixture() {
    auto owned = std::make_unique<ScriptedTransform>();
    transform = owned.get();
    encoder = h264_encoder_over(std::move(owned), 4, 4, 30);
  }
  Status encode(std::int64_t t) { return h264_encode_rgba(*encoder, picture.data(), picture.size(), 4, 4, t); }
};

TEST(H264Encoder, TimeStampsStrictlyIncreaseFromZero) {
  Fixture f;
  // A time not above the last one becomes the last plus one: the second 100 gives 101, and 50
  // gives 102.
  for (std::int64_t t : {100, 100, 50}) ASSERT_TRUE(f.encode(t).ok());
  EXPECT_EQ(f.transform->times, (std::vector<std::int64_t>{100, 101, 102}));

  // A new encoder, because the first already has a last time that would hide the limit at zero.
  Fixture g;
  ASSERT_TRUE(g.encode(-5).ok());
  EXPECT_EQ(g.transform->times, (std::vector<std::int64_t>{0}));
}

TEST(H264Encoder, FourAndThreeByteStartCodesGiveTheSameUnits) {
  Bytes sps_a, pps_a, sps_b, pps_b;
  // The low five bits of a unit's first byte are its type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x09
  // is 9 (delimiter), 0x65 is 5 (key picture slice). The final 0 is padding and must not end up in
  // the last unit.
  const Bytes three = {0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 5, 6, 0};
  const Bytes four = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 5, 6};
  const Bytes a = repack_annex_b(three.data(), three.size(), sps_a, pps_a);
  const Bytes b = repack_annex_b(four.data(), four.size(), sps_b, pps_b);
  // Only the slice stays, behind its big-endian length of 3; the parameter sets go to their own
  // buffers and the delimiter is dropped.
  EXPECT_EQ(a, (Bytes{0, 0, 0, 3, 0x65, 5, 6}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(sps_a, (Bytes{0x67, 1, 2}));
  EXPECT_EQ(pps_a, (Bytes{0x68, 3}));
  EXPECT_EQ(sps_a, sps_b);
  EXPECT_EQ(pps_a, pps_b);
}

TEST(H264Encoder, ParameterSetsAloneAddNoSampleButGiveTheConfig) {
  Fixture f;
  EXPECT_FALSE(h264_stream_config(*f.encoder).has_value());
  // Marked as key, yet nothing is left once the delimiter and parameter sets are taken out, so no
  // sample may be queued.
  f.transform->outputs.push_back(sample({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 66, 0, 31, 0, 0, 0, 1, 0x68, 9}, 0, true));
  ASSERT_TRUE(f.encode(0).ok());
  EXPECT_TRUE(f.encoder->pending.empty());
  auto config = h264_stream_config(*f.encoder);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->first, (Bytes{0x67, 66, 0, 31}));
  EXPECT_EQ(config->second, (Bytes{0x68, 9}));
}

TEST(H264Encoder, NotAcceptingCollectsFirstThenSubmitsOnceMore) {
  Fixture f;
  f.transform->input_answers = {VideoTransform::InputAnswer::kNotAccepting};
  f.transform->outputs.push_back(sample({0, 0, 1, 0x65, 1}, 7, true));
  ASSERT_TRUE(f.encode(40).ok());
  // Refused, one sample collected, nothing more to collect, accepted on the second try, then the
  // usual collection.
  EXPECT_EQ(f.transform->log, (std::vector<std::string>{"in", "out", "out", "in", "out"}));
  ASSERT_EQ(f.encoder->pending.size(), 1u);
  // The sample carries the transform's own time, not the 40 that was submitted.
  EXPECT_EQ(f.encoder->pending[0].time_ms, 7);
  EXPECT_TRUE(f.encoder->pending[0].key);

  Fixture g;
  // A second refusal ends the call with an error instead of another round.
  g.transform->input_answers = {VideoTransform::InputAnswer::kNotAccepting, VideoTransform::InputAnswer::kNotAccepting};
  Status status = g.encode(40);
  ASSERT_FALSE(status.ok());
  // Finding the text at position 0 is a prefix test, so details may follow it.
  EXPECT_EQ(status.message().rfind(kFrameRefused, 0), 0u) << status.message();
}

TEST(H264Encoder, OutputFailureKeepsWhatWasCollected) {
  Fixture f;
  f.transform->outputs.push_back(sample({0, 0, 1, 0x41, 1}, 3, false));
  f.transform->outputs.push_back({VideoTransform::OutputAnswer::kFailed, {}, {}, false, -22});
  Status status = f.encode(0);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "the encoder failed (libavcodec error: Invalid argument)");
  EXPECT_EQ(f.encoder->pending.size(), 1u);
}

TEST(H264Encoder, Libx264GivesBaselineKeyFramesEverySixtyPictures) {
  auto made = h264_encoder_create(320, 180, 30, 500, 2);
  ASSERT_TRUE(made.ok()) << made.message();
  H264Encoder& encoder = **made;
  std::vector<EncodedVideoSample> samples;
  Bytes picture(320 * 180 * 4);
  for (int n = 0; n < 130; ++n) {
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i + n * 3);
    ASSERT_TRUE(h264_encode_rgba(encoder, picture.data(), picture.size(), 320, 180, n * 33).ok());
    for (auto& s : encoder.pending) samples.push_back(std::move(s));
    // The moved-from samples are still in the list and would be collected again after the next
    // picture.
    encoder.pending.clear();
  }
  encoder_drain(encoder);
  for (auto& s : encoder.pending) samples.push_back(std::move(s));
  ASSERT_EQ(samples.size(), 130u);
  auto config = h264_stream_config(encoder);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->first[1], 66);  // profile_idc: baseline
  for (std::size_t n = 0; n < samples.size(); ++n) {
    // With 130 pictures the keys fall at 0, 60 and 120.
    EXPECT_EQ(samples[n].key, n % 60 == 0) << n;
    EXPECT_EQ(samples[n].time_ms, static_cast<std::int64_t>(n) * 33);
    // Length-prefixed units that tile the sample exactly.
    std::size_t at = 0;
    // A prefix of 0, 0, 0, 3 advances by 7. A length that is too large carries `at` past the end,
    // and one to three stray bytes stop it short; both fail the comparison below.
    while (at + 4 <= samples[n].data.size()) {
      const Bytes& d = samples[n].data;
      at += 4 + ((std::size_t{d[at]} << 24) | (std::size_t{d[at + 1]} << 16) | (std::size_t{d[at + 2]} << 8) | d[at + 3]);
    }
    EXPECT_EQ(at, samples[n].data.size());
  }
}

}  // namespace
}  // namespace lumenark::encoder
