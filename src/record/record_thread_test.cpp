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

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

class RecordThreadTest : public ::testing::Test {
 protected:
  RecordThreadTest() : harness_(register_record_commands) {
    reset_recording_slot_for_test();
    folder_ = fs::temp_directory_path() / ("record_thread_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    marker_ = *marker_path(harness_.app().paths());
  }
  ~RecordThreadTest() override {
    set_free_space_provider({});
    fs::remove_all(folder_);
    fs::remove_all(fs::path(marker_).parent_path());
  }

  Json call(const std::string& name, Json args = Json::object()) { return harness_.call(name, std::move(args)).json; }
  Json start(std::uint32_t kbps) {
    return call("record_start",
                {{"label", "broadcast"}, {"folder", folder_.string()}, {"name", "Test"}, {"bitrateKbps", kbps}});
  }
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
    for (int i = 0; i < 100 && program::program_feed_consumers() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status;
  }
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
  Json status = wait_for([](const Json& s) { return s["bytes"].get<std::uint64_t>() > 0; });
  EXPECT_EQ(status["width"], 1280);
  EXPECT_EQ(status["height"], 720);
  EXPECT_EQ(status["pictureError"], nullptr);
  EXPECT_NE(status["freeBytes"], nullptr);
  for (int k = 0; k < 4; ++k) {
    push_tone(0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  status = stop_and_wait();
  EXPECT_EQ(status["error"], nullptr) << status.dump();
  EXPECT_EQ(status["bytes"], fs::file_size(path));
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_EQ(capture.last_label(), "broadcast");

  const std::string streams = run("ffprobe -v error -show_entries stream=codec_name,profile,width,height,sample_rate,channels "
                                  "-of compact '" + path + "'");
  EXPECT_NE(streams.find("codec_name=h264|profile=Constrained Baseline|width=1280|height=720"), std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=aac|profile=LC|sample_rate=48000|channels=2"), std::string::npos) << streams;
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + path + "' -enc_time_base -1 -f null - 2>&1"), "");
}

TEST_F(RecordThreadTest, HighBitRateRecordsFullHd) {
  program::testing::ScopedTestCapture capture({320, 240});
  start(3001);
  const Json status = wait_for([](const Json& s) { return s["width"] != 0; });
  EXPECT_EQ(status["width"], 1920);
  EXPECT_EQ(status["height"], 1080);
  EXPECT_EQ(stop_and_wait()["error"], nullptr);
}

TEST_F(RecordThreadTest, LowSpaceWarnsThenStopsTheRecordingAndKeepsTheFile) {
  program::testing::ScopedTestCapture capture({640, 360});
  auto free = std::make_shared<std::atomic<std::uint64_t>>(1073741824);  // 1 GiB
  set_free_space_provider([free](const std::string&) { return std::optional<std::uint64_t>(free->load()); });
  const std::string path = start(1000)["path"];
  Json status = wait_for([](const Json& s) { return s["warning"] == "low-space"; });
  EXPECT_EQ(status["freeBytes"], 1073741824);
  EXPECT_EQ(status["minutesLeft"], (1073741824 - 524288000) / ((1000 * 1000 + 128000) / 8) / 60);
  free->store(kMinimumFreeBytes - 1);
  status = wait_for([](const Json& s) { return s["running"] == false; });
  EXPECT_EQ(status["warning"], "stopped-for-space");
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["path"], path);
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + path + "' -enc_time_base -1 -f null - 2>&1"), "");
}

TEST_F(RecordThreadTest, NoPictureWithinTenSecondsEndsWithTheFeedsText) {
  auto previous = program::set_capture_loop([](shell::App&, const std::string&, std::shared_ptr<program::ProgramFeed> feed) {
    {
      std::lock_guard lock(feed->status_mutex);
      feed->status.error = "The Broadcast output is closed";
    }
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    program::program_feed_ended(feed);
  });
  const std::string path = start(2500)["path"];
  const Json status = wait_for([](const Json& s) { return s["running"] == false; }, 20000);
  EXPECT_EQ(status["error"], "The Broadcast output is closed");
  EXPECT_FALSE(fs::exists(path));
  for (int i = 0; i < 100 && fs::exists(marker_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(marker_));
  program::stop_program_feed();
  program::wait_for_capture_threads(std::chrono::seconds(10));
  program::set_capture_loop(std::move(previous));
}

TEST_F(RecordThreadTest, FinishingRecordingLeavesANewerMarkerAlone) {
  program::testing::ScopedTestCapture capture({640, 360});
  start(1000);
  wait_for([](const Json& s) { return s["bytes"].get<std::uint64_t>() > 0; });
  write_marker(marker_, "/elsewhere/Newer.mp4");  // as a record_start in the finishing moment would
  stop_and_wait();
  EXPECT_EQ(read_marker(marker_), "/elsewhere/Newer.mp4");
}

TEST(RecordSpace, MinutesLeftAtSixThousandKilobits) {
  EXPECT_EQ(minutes_left(10737418240ULL, (6000000.0 + 128000.0) / 8.0), 222u);
  EXPECT_EQ(minutes_left(100, 1000.0), 0u);
}

TEST(RecordSize, ThreeThousandIsTheLast720pRate) {
  EXPECT_EQ(recording_size(3000), (std::pair{1280u, 720u}));
  EXPECT_EQ(recording_size(3001), (std::pair{1920u, 1080u}));
}

}  // namespace
}  // namespace lumenark::record
