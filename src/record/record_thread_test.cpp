// The recorder thread against generated program pictures and the real encoders; the files it writes
// are read back with ffprobe.
#include "record/record_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/testing/command_harness.h"
#include "program/testing/test_capture.h"
#include "record/record_commands.h"
#include "record/record_files.h"

namespace lumenark::record {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// Gives back standard output only, so a caller that wants error text adds 2>&1 to the command. A
// pipe that cannot be opened gives an empty string, and the exit status is not reported.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

// Drives the recorder through the record commands, as the application would, so start, status and
// stop run against the real thread. The folder carries the process id and the test's name to keep
// tests running side by side apart.
class RecordThreadTest : public ::testing::Test {
 protected:
  RecordThreadTest() : harness_(register_record_commands) {
    // The recording slot outlives a single test, so an earlier test's session has to be cleared
    // before a new start.
    reset_recording_slot_for_test();
    folder_ = fs::temp_directory_path() / ("record_thread_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    marker_ = *marker_path(harness_.app().paths());
  }
  ~RecordThreadTest() override {
    // The provider is set for the whole process; an empty one takes out the test's fake before the
    // next test runs.
    set_free_space_provider({});
    fs::remove_all(folder_);
    fs::remove_all(fs::path(marker_).parent_path());
  }

  Json call(const std::string& name, Json args = Json::object()) { return harness_.call(name, std::move(args)).json; }
  Json start(std::uint32_t kbps) {
    return call("record_start",
                {{"label", "broadcast"}, {"folder", folder_.string()}, {"name", "Test"}, {"bitrateKbps", kbps}});
  }
  // On a timeout the last status is returned all the same, and the caller's expectations then show
  // what was wrong. Only the sleeps count towards the timeout, so the real wait is somewhat
  // longer.
  Json wait_for(const std::function<bool(const Json&)>& done, int timeout_ms = 15000) {
    Json status;
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      status = call("record_status");
      if (done(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
  }
  Json stop_and_wait() {
    call("record_stop");
    Json status = wait_for([](const Json& s) { return s["running"] == false; });
    // The thread sets running to false before it deletes the marker and releases the feed. Waiting
    // up to 1 s for the feed's consumers to reach 0 lets tests look at the marker straight
    // afterwards.
    for (int i = 0; i < 100 && program::program_feed_consumers() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status;
  }
  // Builds interleaved stereo 32-bit floats, 8 bytes a frame: 0.5 s is 24000 frames, or 192000
  // bytes. Both channels carry the same 440 Hz sine.
  void push_tone(double seconds) {
    std::vector<std::uint8_t> body;
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    body.reserve(frames * 8);
    for (std::size_t n = 0; n < frames; ++n) {
      const float v = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / 48000.0));
      for (int ch = 0; ch < 2; ++ch) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &v, 4);
        body.insert(body.end(), bytes, bytes + 4);
      }
    }
    audio::audio_push(body);
  }

  app::testing::CommandHarness harness_;
  fs::path folder_;
  std::string marker_;
};

TEST_F(RecordThreadTest, RecordsPicturesAndSoundIntoAFileThatDecodes) {
  program::testing::ScopedTestCapture capture({640, 480});
  const Json started = start(2500);
  const std::string path = started["path"];
  // Bytes above 0 show that the writer exists, and so that the encoder has given its stream
  // configuration.
  Json status = wait_for([](const Json& s) { return s["bytes"].get<std::uint64_t>() > 0; });
  EXPECT_EQ(status["width"], 1280);
  EXPECT_EQ(status["height"], 720);
  EXPECT_EQ(status["pictureError"], nullptr);
  EXPECT_NE(status["freeBytes"], nullptr);
  // The tone is pushed at the pace it is played. All 2 s at once would be 96000 frames, above the
  // 72000 at which the sound pump cuts its queue.
  for (int k = 0; k < 4; ++k) {
    push_tone(0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  status = stop_and_wait();
  EXPECT_EQ(status["error"], nullptr) << status.dump();
  // The status must hold the size measured after the finish, not the count from the last tick.
  EXPECT_EQ(status["bytes"], fs::file_size(path));
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_EQ(capture.last_label(), "broadcast");

  const std::string streams = run("ffprobe -v error -show_entries stream=codec_name,profile,width,height,sample_rate,channels "
                                  "-of compact '" + path + "'");
  // The capture is 640 x 480; the recorded size follows from the bit rate alone.
  EXPECT_NE(streams.find("codec_name=h264|profile=Constrained Baseline|width=1280|height=720"), std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=aac|profile=LC|sample_rate=48000|channels=2"), std::string::npos) << streams;
  // Decodes the whole file and discards the result. With only errors printed, empty output means
  // that each stream decoded without complaint.
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + path + "' -enc_time_base -1 -f null - 2>&1"), "");
}

TEST_F(RecordThreadTest, HighBitRateRecordsFullHd) {
  program::testing::ScopedTestCapture capture({320, 240});
  start(3001);
  // The width stays 0 until the encoder has been made, so a non-zero value marks the end of the
  // set-up.
  const Json status = wait_for([](const Json& s) { return s["width"] != 0; });
  EXPECT_EQ(status["width"], 1920);
  EXPECT_EQ(status["height"], 1080);
  EXPECT_EQ(stop_and_wait()["error"], nullptr);
}

// The capture publishes while the recorder is still encoding the picture before: it has taken the
// picture's bytes (it holds a handle to them) and let the feed go. A recorder that encoded under the
// feed's lock would hold up each of these publishes until its encoding ended.
TEST_F(RecordThreadTest, CapturePublishesWhileTheRecorderEncodes) {
  // Raised on the capture thread and read by the polling test thread, hence atomic; the shared
  // pointer keeps them alive for as long as the loop's closure.
  struct Counts {
    std::atomic<int> attempts{0}, overlapped{0};
  };
  auto counts = std::make_shared<Counts>();
  auto previous = program::set_capture_loop([counts](shell::App&, const std::string&,
                                                      std::shared_ptr<program::ProgramFeed> feed) {
    program::FrameRateMeter meter;
    std::uint64_t n = 0;
    while (!feed->stop_requested()) {
      auto picture = std::make_shared<const std::vector<std::uint8_t>>(program::testing::test_picture(1920, 1080, ++n));
      program::publish_window_frame(*feed, meter, picture, 1920, 1080);
      // Held by us and the feed; a third handle is the recorder's.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (picture.use_count() < 3 && std::chrono::steady_clock::now() < deadline && !feed->stop_requested())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      // The recorder did not take this picture within 500 ms, so it says nothing about overlap and
      // is not counted.
      if (picture.use_count() < 3) continue;
      ++counts->attempts;
      // Replaces the feed's handle to `picture`. Ours remains, so a count of 2 means the recorder
      // is still holding its own, and 1 means its encoding had already ended.
      program::publish_window_frame(*feed, meter, program::testing::test_picture(1920, 1080, ++n), 1920, 1080);
      // The feed has let go of it; still held means the publish went through mid-encoding.
      if (picture.use_count() >= 2) ++counts->overlapped;
    }
    program::program_feed_ended(feed);
  });
  // 6000 kb/s selects 1920 x 1080, which makes each encoding long enough for a second publish to
  // fall inside it.
  start(6000);
  wait_for([&](const Json&) { return counts->attempts.load() >= 20; });
  EXPECT_EQ(stop_and_wait()["error"], nullptr);
  // The capture threads must be gone before the former loop is put back and the counts are judged.
  program::wait_for_capture_threads(std::chrono::seconds(10));
  program::set_capture_loop(std::move(previous));
  EXPECT_GE(counts->attempts.load(), 20);
  // Half is enough, because an encoding can finish before the second publish without any lock
  // being involved.
  EXPECT_GE(counts->overlapped.load(), counts->attempts.load() / 2);
}

TEST_F(RecordThreadTest, LowSpaceWarnsThenStopsTheRecordingAndKeepsTheFile) {
  program::testing::ScopedTestCapture capture({640, 360});
  // 1 GiB lies between the 500 MiB minimum and the 2 GiB warning limit. The value is atomic
  // because the recorder thread reads it through the provider while the test changes it.
  auto free = std::make_shared<std::atomic<std::uint64_t>>(1073741824);  // 1 GiB
  set_free_space_provider([free](const std::string&) { return std::optional<std::uint64_t>(free->load()); });
  const std::string path = start(1000)["path"];
  Json status = wait_for([](const Json& s) { return s["warning"] == "low-space"; });
  EXPECT_EQ(status["freeBytes"], 1073741824);
  // The first check comes on the first tick, when the estimate is still the configured rate:
  // 549453824 / 141000 = 3896 s, or 64 whole minutes.
  EXPECT_EQ(status["minutesLeft"], (1073741824 - 524288000) / ((1000 * 1000 + 128000) / 8) / 60);
  // One byte under the minimum is enough to stop. The next check comes about 5 s after the last,
  // well within wait_for's 15 s.
  free->store(kMinimumFreeBytes - 1);
  status = wait_for([](const Json& s) { return s["running"] == false; });
  EXPECT_EQ(status["warning"], "stopped-for-space");
  // Running out of space is a regular end: a warning, no error, and the path is kept.
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["path"], path);
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + path + "' -enc_time_base -1 -f null - 2>&1"), "");
}

TEST_F(RecordThreadTest, NoPictureWithinTenSecondsEndsWithTheFeedsText) {
  auto previous = program::set_capture_loop([](shell::App&, const std::string&, std::shared_ptr<program::ProgramFeed> feed) {
    {
      std::lock_guard lock(feed->status_mutex);
      // Only an error text is set and no picture is ever published, so the recorder waits its full
      // 10 s and must then report this text instead of its own.
      feed->status.error = "The Broadcast output is closed";
    }
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    program::program_feed_ended(feed);
  });
  const std::string path = start(2500)["path"];
  // The limit is raised to 20 s because the default of 15 s leaves little room above the
  // recorder's 10 s wait.
  const Json status = wait_for([](const Json& s) { return s["running"] == false; }, 20000);
  EXPECT_EQ(status["error"], "The Broadcast output is closed");
  EXPECT_FALSE(fs::exists(path));
  // The session ends before the marker is deleted, so the marker may still be there for a moment
  // after running turns false.
  for (int i = 0; i < 2000 && fs::exists(marker_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(marker_));
  program::stop_program_feed();
  program::wait_for_capture_threads(std::chrono::seconds(10));
  program::set_capture_loop(std::move(previous));
}

TEST_F(RecordThreadTest, FinishingRecordingLeavesANewerMarkerAlone) {
  program::testing::ScopedTestCapture capture({640, 360});
  start(1000);
  wait_for([](const Json& s) { return s["bytes"].get<std::uint64_t>() > 0; });
  // Overwrites the marker while the first recording runs, so at its end the marker no longer names
  // that recording's file.
  write_marker(marker_, "/elsewhere/Newer.mp4");  // as a record_start in the finishing moment would
  stop_and_wait();
  EXPECT_EQ(read_marker(marker_), "/elsewhere/Newer.mp4");
}

// A pipeline with a writer over a file of its own, the real AAC encoder and a consumer that only
// this test fills.
class SoundPump : public ::testing::Test {
 protected:
  // Fills a RecordPipeline by hand so that record_audio_pump can be called with chosen times,
  // without a thread, a clock or a picture. The audio settings repeat those of the recorder.
  SoundPump() {
    path_ = fs::temp_directory_path() / ("record_pump_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mp4");
    fs::remove(path_);
    auto file = mp4::BufferedFile::create_new(path_.string(), 1 << 20);
    EXPECT_TRUE(file.ok());
    mp4::Mp4AudioConfig audio;
    audio.asc.assign(std::begin(encoder::kAacAudioSpecificConfig), std::end(encoder::kAacAudioSpecificConfig));
    audio.sample_rate = 48000;
    audio.bit_rate = 128000;
    audio.channels = 2;
    auto writer = mp4::mp4_writer_create(std::move(*file), 1280, 720, {0x67, 0x42, 0xC0, 0x1F, 0x8C, 0x8D, 0x40},
                                         {0x68, 0xCE, 0x3C, 0x80}, audio);
    EXPECT_TRUE(writer.ok());
    if (writer.ok()) p_.writer = std::move(*writer);
    auto sound = encoder::aac_encoder_create(128000);
    EXPECT_TRUE(sound.ok());
    if (sound.ok()) p_.sound = std::move(*sound);
    p_.consumer = audio::audio_consumer_new();
  }
  ~SoundPump() override {
    // Releases the writer and its file before the path is removed.
    p_ = RecordPipeline{};
    fs::remove(path_);
  }

  // Counts in stereo frames, so twice as many samples are pushed.
  void queue(std::uint64_t frames) {
    std::vector<float> samples(frames * 2);
    for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = 0.25f * static_cast<float>(std::sin(0.03 * double(n)));
    ASSERT_TRUE(audio::audio_consumer_push(p_.consumer, samples));
  }
  std::uint64_t queued() { return audio::audio_consumer_frames(p_.consumer); }
  // Pumps exactly one more AAC frame and answers whether it was the silent one.
  bool pump_one() {
    const std::uint64_t n = p_.aac_frames;
    // Asks for exactly the start of frame n, so the loop writes that one and stops: with n = 3 the
    // time is 64 ms, and frame 4 would start at 85. This holds only while the frames before n have
    // been written.
    record_audio_pump(p_, n * 1024000 / 48000);
    EXPECT_EQ(p_.aac_frames, n + 1);
    const std::vector<std::uint8_t> silent(std::begin(encoder::kSilentAacFrame), std::end(encoder::kSilentAacFrame));
    return p_.writer->audio_pending.back() == silent;
  }

  fs::path path_;
  RecordPipeline p_;
};

TEST_F(SoundPump, PrimesAtTwelveThousandFramesAndFillsWithSilenceMeanwhile) {
  // Without a writer the sound waits in the consumer.
  std::unique_ptr<mp4::Mp4Writer> writer = std::move(p_.writer);
  queue(kSoundPrimeFrames - 1);
  record_audio_pump(p_, 1000);
  EXPECT_EQ(p_.aac_frames, 0u);
  p_.writer = std::move(writer);

  // One frame short of priming: silent frames, nothing taken.
  EXPECT_TRUE(pump_one());
  EXPECT_TRUE(pump_one());
  EXPECT_EQ(queued(), kSoundPrimeFrames - 1);
  EXPECT_FALSE(p_.pump.primed());

  // Primed: sound is taken 1024 frames at a time until the encoder gives a frame.
  queue(1);
  // The encoder may take several blocks before it gives its first frame, so the checks below ask
  // for a multiple of 1024 taken, not for exactly one block.
  EXPECT_FALSE(pump_one());
  EXPECT_TRUE(p_.pump.primed());
  EXPECT_LT(queued(), kSoundPrimeFrames);
  EXPECT_EQ((kSoundPrimeFrames - queued()) % 1024, 0u);
  // The time asked for is always reached: frame n starts at n x 1024000 / 48000 ms.
  record_audio_pump(p_, 1000);
  // Frame 46 starts at 981 ms and frame 47 at 1002, so the count stops at 47.
  EXPECT_EQ(p_.aac_frames, 47u);  // frames 0..46 start at or before 1000 ms
}

TEST_F(SoundPump, BelowOneFrameOfSoundItPrimesAgain) {
  queue(kSoundPrimeFrames);
  EXPECT_FALSE(pump_one());
  // Drain what is left, one frame a time, until less than 1024 frames remain.
  for (int i = 0; i < 40 && queued() >= 1024; ++i) pump_one();
  ASSERT_LT(queued(), 1024u);
  // Frames already encoded would be handed out first and hide the empty queue; clearing them makes
  // the next frame depend on the queue alone.
  p_.pump.pending_for_test().clear();
  EXPECT_TRUE(pump_one());  // under 1024 frames: silence, and priming starts over
  EXPECT_FALSE(p_.pump.primed());
  const std::uint64_t left = queued();
  // Brings the queue to 10976 frames, enough for a block but short of priming. Silence here shows
  // that the pump waits for the full 12000 again, not just for the next block.
  queue(kSoundPrimeFrames - 1024 - left);  // 1024 or more, but not yet 12,000
  EXPECT_TRUE(pump_one());
  EXPECT_FALSE(p_.pump.primed());
  EXPECT_EQ(queued(), kSoundPrimeFrames - 1024);
}

TEST_F(SoundPump, AQueueAboveSeventyTwoThousandFramesIsCutToTheNewestTwelveThousand) {
  queue(kSoundTrimAboveFrames);
  EXPECT_FALSE(pump_one());  // exactly 72,000 is kept
  const std::uint64_t after_first = queued();
  EXPECT_GT(after_first, kSoundPrimeFrames);
  // Tops the queue up to 72001, the smallest length that is cut.
  queue(kSoundTrimAboveFrames + 1 - after_first);
  ASSERT_EQ(queued(), kSoundTrimAboveFrames + 1);
  p_.pump.pending_for_test().clear();
  pump_one();
  // After the cut to 12000 at least one block is taken, leaving 10976 or fewer; without the cut
  // about 70000 would remain.
  EXPECT_LE(queued(), kSoundPrimeFrames - 1024);
  EXPECT_EQ((kSoundPrimeFrames - queued()) % 1024, 0u);
}

TEST(RecordSpace, MinutesLeftAtSixThousandKilobits) {
  // At 6000 kb/s the rate is 766000 bytes per second: 10 GiB less 500 MiB lasts 13333 s, or 222.2
  // minutes, cut to 222. The second case lies below the 500 MiB reserve and must give 0.
  EXPECT_EQ(minutes_left(10737418240ULL, (6000000.0 + 128000.0) / 8.0), 222u);
  EXPECT_EQ(minutes_left(100, 1000.0), 0u);
}

TEST(RecordSize, ThreeThousandIsTheLast720pRate) {
  EXPECT_EQ(recording_size(3000), (std::pair{1280u, 720u}));
  EXPECT_EQ(recording_size(3001), (std::pair{1920u, 1080u}));
}

}  // namespace
}  // namespace lumenark::record
