/*
 * Drives the audio bus through its public calls: bytes go in by audio_push or audio_push_command,
 * and each consumer's queue is read back by counting, taking or discarding frames. A sample is 4
 * bytes and a frame is 2 samples, so 7680 bytes are 1920 samples or 960 frames. The bus is shared
 * by the whole process, so tests of its entry count compare against a count they took themselves.
 * A reader ends with its handles, but its entry stays until a later push.
 */
#include "audio/audio_bus.h"

#include <atomic>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumenark::audio {
namespace {

using ::testing::ElementsAre;

// Shifts emit the lowest byte first whatever the host's byte order: 0.5f has the bits 0x3f000000
// and becomes 00 00 00 3f.
shell::Bytes le_bytes(const std::vector<float>& samples) {
  shell::Bytes bytes;
  for (float s : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &s, 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return bytes;
}

// The values are whole numbers below 2^24 in these tests, which a float holds exactly, so they can
// be compared with == and each one marks its place in the stream.
std::vector<float> ramp(std::size_t count, float start = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = start + static_cast<float>(i);
  return samples;
}

void push_samples(const std::vector<float>& samples) { audio_push(le_bytes(samples)); }

TEST(AudioPush, DecodesLittleEndianFloatsIntoEveryLiveQueue) {
  AudioConsumer a = audio_consumer_new();
  AudioConsumer b = audio_consumer_new();
  audio_push(shell::Bytes(7680, 0));
  EXPECT_EQ(audio_consumer_frames(a), 960u);
  EXPECT_EQ(audio_consumer_frames(b), 960u);

  // Empties only a, so that the take below sees just the two new samples.
  audio_consumer_discard(a, 960);
  // 1.0f is 00 00 80 3f in little-endian order; -2.5f is 00 00 20 c0.
  audio_push(shell::Bytes{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0});
  EXPECT_THAT(audio_consumer_take(a, 1), ElementsAre(1.0f, -2.5f));
}

TEST(AudioPush, IgnoresATailOfUpToThreeBytes) {
  struct Case {
    std::size_t body_bytes;
    std::size_t samples;
  };
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{3, 0}, Case{4, 1}, Case{7, 1}, Case{8, 2}}) {
    AudioConsumer consumer = audio_consumer_new();
    audio_push(shell::Bytes(c.body_bytes, 0));
    // 7 bytes hold one sample: 0 frames now, 1 after the next push. 8 bytes give 1 frame and stay
    // at 1, since (2 + 1) / 2 rounds down.
    EXPECT_EQ(audio_consumer_frames(consumer), c.samples / 2) << c.body_bytes << " bytes";
    // A lone sample stays at the back until its partner arrives.
    audio_push(shell::Bytes(4, 0));
    EXPECT_EQ(audio_consumer_frames(consumer), (c.samples + 1) / 2) << c.body_bytes << " bytes";
  }
}

TEST(AudioPush, PrunesDroppedReadersEvenOnAnEmptyBody) {
  AudioConsumer kept = audio_consumer_new();
  audio_push({});  // readers of earlier tests in this process are gone too
  std::size_t before = audio_bus_entry_count();
  { AudioConsumer dropped = audio_consumer_new(); }
  EXPECT_EQ(audio_bus_entry_count(), before + 1);  // registration never prunes
  audio_push({});
  EXPECT_EQ(audio_bus_entry_count(), before);
  push_samples({1, 2});
  EXPECT_EQ(audio_consumer_frames(kept), 1u);
}

TEST(AudioPush, RefusesAJsonBodyWithoutTouchingTheBus) {
  AudioConsumer consumer = audio_consumer_new();
  { AudioConsumer dropped = audio_consumer_new(); }
  // Counts the dropped reader too, as no push has run since it went; an unchanged count below
  // shows that the refused body did not prune.
  std::size_t before = audio_bus_entry_count();
  Result<shell::Json> answer = audio_push_command(shell::Payload(shell::Json::object()));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(), "audio_push takes the samples as raw bytes");
  EXPECT_EQ(audio_bus_entry_count(), before);
  EXPECT_EQ(audio_consumer_frames(consumer), 0u);

  Result<shell::Json> pushed = audio_push_command(shell::Payload(le_bytes({0.5f, 0.25f})));
  ASSERT_TRUE(pushed.ok());
  EXPECT_TRUE(pushed->is_null());
  EXPECT_EQ(audio_consumer_frames(consumer), 1u);
}

TEST(AudioPush, WithNoReadersStillAnswersNull) {
  EXPECT_TRUE(audio_push_command(shell::Payload(shell::Bytes(7680, 0)))->is_null());
}

TEST(AudioConsumer, BoundDropsTheOldestEvenCount) {
  struct Case {
    std::size_t queued;
    std::size_t pushed;
    std::size_t kept;
  };
  // The excess over 192000 is rounded up to an even number so that the pairing of samples into
  // frames survives. 191999 + 2 is 1 over, so 2 go and 191999 stay; 200001 is 8001 over, so 8002
  // go and 191999 stay.
  for (Case c : {Case{192000, 1920, 192000}, Case{191999, 2, 191999}, Case{0, 200001, 191999},
                 Case{190080, 1920, 192000}, Case{0, 192000, 192000}}) {
    AudioConsumer consumer = audio_consumer_new();
    if (c.queued > 0) push_samples(ramp(c.queued));
    // Starts above the largest queued value, so old and new samples cannot be mistaken for each
    // other.
    push_samples(ramp(c.pushed, 1e6f));
    // The count is in frames, so passing a number of samples asks for more than is queued and gets
    // all whole frames. For 191999 kept, 191998 samples come back and the lone one is added to the
    // total below.
    std::vector<float> all = audio_consumer_take(consumer, c.kept);  // takes only whole frames
    std::size_t total = all.size() + (c.kept % 2);
    EXPECT_EQ(total, c.kept) << c.queued << " + " << c.pushed;
    // The pushed samples are last, and the queue held exactly the newest `kept` of them all.
    std::vector<float> everything = ramp(c.queued);
    std::vector<float> pushed = ramp(c.pushed, 1e6f);
    everything.insert(everything.end(), pushed.begin(), pushed.end());
    // An odd `kept` leaves the newest sample without a partner, so the expected range stops one
    // short of the end.
    std::vector<float> expected(everything.end() - static_cast<std::ptrdiff_t>(c.kept),
                                everything.end() - static_cast<std::ptrdiff_t>(c.kept % 2));
    EXPECT_EQ(all, expected) << c.queued << " + " << c.pushed;
  }
}

TEST(AudioConsumer, TakeAndDiscardRemoveWholeFramesOnly) {
  AudioConsumer consumer = audio_consumer_new();
  push_samples({1, 2, 3, 4, 5});
  EXPECT_TRUE(audio_consumer_take(consumer, 0).empty());
  EXPECT_EQ(audio_consumer_frames(consumer), 2u);
  EXPECT_THAT(audio_consumer_take(consumer, 10), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(audio_consumer_frames(consumer), 0u);
  // The 5 left behind by the take pairs with 6, so the queue now reads 5, 6, 7, 8.
  push_samples({6, 7, 8});
  audio_consumer_discard(consumer, 1);  // drops (5, 6)
  EXPECT_THAT(audio_consumer_take(consumer, 5), ElementsAre(7, 8));
}

TEST(AudioConsumer, KeepsOrderAcrossManyPushesAndTakes) {
  // Pushes and takes of uneven sizes walk the ring round several times.
  AudioConsumer consumer = audio_consumer_new();
  float next_pushed = 0, next_taken = 0;
  for (int round = 0; round < 400; ++round) {
    // Each push is even and takes lag behind pushes: over 400 rounds 770394 samples go in and
    // 659600 come out. The backlog stays below the 192000 bound, so nothing is dropped and the
    // sequence must have no gap.
    push_samples(ramp(1920 + 2 * (round % 7), next_pushed));
    next_pushed += static_cast<float>(1920 + 2 * (round % 7));
    for (float s : audio_consumer_take(consumer, 700 + round % 300)) {
      ASSERT_EQ(s, next_taken);
      next_taken += 1;
    }
  }
  EXPECT_GT(next_taken, 3.0f * kConsumerCapacitySamples);  // went round the ring
}

TEST(AudioConsumer, ReadersOnOtherThreadsSeeWholePushes) {
  std::vector<AudioConsumer> readers{audio_consumer_new(), audio_consumer_new(), audio_consumer_new()};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> frames_read{0};
  for (auto& reader : readers) {
    // The handle is captured by copy, the flag and counter by reference. A reference to the
    // vector's element would dangle once pop_back destroys it.
    threads.emplace_back([&, reader] {
      while (!done.load()) {
        std::uint64_t queued = audio_consumer_frames(reader);
        // Every push is 960 frames and nothing is dropped at this pace, so a reader never sees part
        // of one.
        EXPECT_EQ(queued % 960, 0u);
        // Takes only what was counted, so frames pushed in between stay queued and the next count
        // is again a multiple of 960.
        std::vector<float> taken = audio_consumer_take(reader, queued);
        frames_read += taken.size() / 2;
      }
    });
  }
  // Keep pushing until the readers have had a turn, however busy the machine is.
  for (int i = 0; i < 500 || frames_read.load() == 0; ++i) {
    audio_push(shell::Bytes(7680, 0));
    if (i == 250) readers.pop_back();  // the thread still holds its own handle
    if (i >= 500) std::this_thread::yield();
  }
  // Must come before the joins, because the reader loops end only on this flag.
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(frames_read.load(), 0u);
}

}  // namespace
}  // namespace lumenark::audio
