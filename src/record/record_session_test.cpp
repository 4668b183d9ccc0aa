// The recorder commands through the real dispatcher on the in-process shell. Recordings that start
// here get no picture (a capture that publishes none), so they end when stopped.
#include "record/record_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/testing/command_harness.h"
#include "program/program_feed.h"
#include "record/record_commands.h"
#include "record/record_files.h"
#include "record/record_thread.h"

namespace lumenark::record {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// Captures that never publish a picture and say why; they end when the feed is stopped.
class NoPictureCapture {
 public:
  // Puts in a capture loop that reports the output as closed, publishes nothing and sleeps in 10
  // ms steps until the feed is stopped. A recording started against it waits for a first picture
  // and makes no file.
  NoPictureCapture() {
    previous_ = program::set_capture_loop([](shell::App&, const std::string&, std::shared_ptr<program::ProgramFeed> feed) {
      {
        std::lock_guard lock(feed->status_mutex);
        feed->status.error = "The Broadcast output is closed";
      }
      while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      program::program_feed_ended(feed);
    });
  }
  ~NoPictureCapture() {
    // The order matters: stopping the feed lets the loop return, the wait gives its thread up to
    // ten seconds to end, and only then does the former loop go back.
    program::stop_program_feed();
    program::wait_for_capture_threads(std::chrono::seconds(10));
    program::set_capture_loop(std::move(previous_));
  }

 private:
  program::CaptureLoop previous_;
};

// Runs the real commands on an in-process shell, with a folder of its own per test. The slot, the
// free-space provider and the repair function are process-wide, so the constructor empties the
// slot and the destructor takes the overrides out; otherwise one test's ended session would answer
// the next test's record_status.
class RecordCommandsTest : public ::testing::Test {
 protected:
  RecordCommandsTest() : harness_(register_record_commands) {
    reset_recording_slot_for_test();
    root_ = fs::temp_directory_path() / ("record_cmd_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    root_ = fs::canonical(root_);  // the marker names real paths, as TMPDIR may hold a link
    marker_ = *marker_path(harness_.app().paths());
  }
  ~RecordCommandsTest() override {
    set_free_space_provider({});
    set_repair_function_for_test({});
    fs::remove_all(root_);
    fs::remove_all(fs::path(marker_).parent_path());
  }

  // For commands expected to succeed: an error reply marks the test failed. Tests of errors use
  // harness_.call and look at the reply's kind.
  Json call(const std::string& name, Json args = Json::object()) {
    shell::InvokeResponse r = harness_.call(name, std::move(args));
    EXPECT_EQ(r.kind, shell::InvokeResponse::Kind::kJson) << name << ": " << r.error;
    return r.json;
  }
  Json start(const std::string& folder, const std::string& name = "Sunday", std::uint32_t kbps = 2500) {
    return call("record_start", {{"label", "broadcast"}, {"folder", folder}, {"name", name}, {"bitrateKbps", kbps}});
  }
  // Polls for up to 500 * 20 ms = 10 s for the end, then up to 100 * 10 ms = 1 s for the feed to
  // lose its consumers, so that checks on the marker made afterwards do not race the recorder
  // thread.
  void wait_until_ended() {
    for (int i = 0; i < 500 && call("record_status")["running"] == true; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(call("record_status")["running"], false);
    // The thread's last steps (marker, feed) follow right after `running` clears.
    for (int i = 0; i < 100 && program::program_feed_consumers() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  app::testing::CommandHarness harness_;
  fs::path root_;
  std::string marker_;
};

// Comparing the dumped text shows that an empty slot gives one key and none of the other ten, and
// that stopping nothing is no error.
TEST_F(RecordCommandsTest, WithoutARecordingStatusAndStopAnswerOnlyRunningFalse) {
  EXPECT_EQ(call("record_status").dump(), R"({"running":false})");
  EXPECT_EQ(call("record_stop").dump(), R"({"running":false})");
}

TEST_F(RecordCommandsTest, StartRefusesBadFoldersAndLowSpace) {
  EXPECT_EQ(start("Shows").dump(), R"({"error":"Choose a folder to save the recording in","running":false})");
  EXPECT_EQ(start("   ").dump(), R"({"error":"Choose a folder to save the recording in","running":false})");
  write((root_ / "plain-file").string(), "x");
  // A folder below a regular file cannot be made. rfind with position 0 tests for the prefix, as
  // the words after the colon come from the system and can vary.
  const Json refused = start((root_ / "plain-file" / "Shows").string());
  EXPECT_EQ(refused["running"], false);
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Could not use the folder " + (root_ / "plain-file" / "Shows").string() + ": ", 0), 0u)
      << refused.dump();

  // One byte below the limit of 524288000. The refusal carries a warning in place of an error, and
  // neither slot nor marker changes.
  set_free_space_provider([](const std::string&) { return std::optional<std::uint64_t>(524287999); });
  EXPECT_EQ(start(root_.string()).dump(), R"({"freeBytes":524287999,"running":false,"warning":"no-space"})");
  EXPECT_EQ(call("record_status").dump(), R"({"running":false})");
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(RecordCommandsTest, StartWithJustEnoughSpaceRecordsIntoTheTrimmedFolder) {
  NoPictureCapture capture;
  set_free_space_provider([](const std::string&) { return std::optional<std::uint64_t>(524288000); });
  // Takes the name "Sunday.mp4". The name asked for is trimmed and loses its ending, giving the
  // stem Sunday, so the counter moves on to "Sunday 2.mp4".
  write((root_ / "Shows" / "Sunday.mp4").string(), "");
  const Json status = start("  " + (root_ / "Shows").string() + " ", " Sunday.mp4 ");
  const std::string path = (root_ / "Shows" / "Sunday 2.mp4").string();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["path"], path);
  // Eleven keys in ascending byte order, `bytes` first.
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "error", "freeBytes", "height", "minutesLeft", "path",
                                            "pictureError", "running", "startedAt", "warning", "width"}));
  std::ifstream marker(marker_);
  std::string named((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_EQ(named, path);

  // A second start while recording answers the running recording.
  EXPECT_EQ(start(root_.string(), "Other")["path"], path);
  EXPECT_EQ(call("record_unfinished"), nullptr);  // a recording was started in this run

  // The answer may come before the thread has ended, so `running` is not checked here.
  EXPECT_EQ(call("record_stop")["path"], path);
  wait_until_ended();
  // The ended session is still in the slot, so its path is answered after the end as well.
  // Stopping before a picture came is no error.
  const Json ended = call("record_status");
  EXPECT_EQ(ended["error"], nullptr) << ended.dump();
  EXPECT_EQ(ended["path"], path);
  EXPECT_FALSE(fs::exists(path));  // stopped while waiting: no file was made
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(RecordCommandsTest, BitRateIsClamped) {
  EXPECT_EQ(clamp_bitrate_kbps(0), 500u);
  EXPECT_EQ(clamp_bitrate_kbps(6000), 6000u);
  EXPECT_EQ(clamp_bitrate_kbps(100000), 20000u);
}

TEST_F(RecordCommandsTest, DefaultFolderAndReveal) {
  EXPECT_EQ(call("record_default_folder"), (fs::path(harness_.app().paths().videos) / "Lumenark").string());
  write((root_ / "a.MP4").string(), "x");
  fs::create_directories(root_ / "folder.mp4");
  // Three ways to be refused with one message: the ending is case-sensitive, a folder is not a
  // regular file, and the last path does not exist.
  for (const fs::path& p : {root_ / "a.MP4", root_ / "folder.mp4", root_ / "gone.mp4"}) {
    shell::InvokeResponse r = harness_.call("record_reveal", {{"path", p.string()}});
    EXPECT_EQ(r.kind, shell::InvokeResponse::Kind::kError) << p;
    EXPECT_EQ(r.error, kNotThereAnyMore);
  }
}

TEST_F(RecordCommandsTest, TextHoldingANulIsRefusedBeforeAnyFileWork) {
  // Built by count, since a string made from a literal holding just a NUL would be empty.
  const std::string nul(1, '\0');
  fs::create_directories(root_ / "Shows");
  // The system would read the folder as root_/Shows, where every candidate name looks taken.
  EXPECT_EQ(start((root_ / "Shows").string() + nul + "/x"), record_start_error(kNulInFolder));
  EXPECT_EQ(start(root_.string(), "Sunday" + nul + "x"), record_start_error(kNulInName));
  EXPECT_EQ(call("record_status").dump(), R"({"running":false})");
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(fs::is_empty(root_ / "Shows"));

  write((root_ / "notes").string(), "x");
  // Both texts end in .mp4 while the system would read them up to the NUL and could find a regular
  // file there, so the test for the NUL itself has to refuse them.
  for (const std::string& path : {std::string("/etc/hostname") + nul + ".mp4", (root_ / "notes").string() + nul + ".mp4"}) {
    shell::InvokeResponse r = harness_.call("record_reveal", {{"path", path}});
    EXPECT_EQ(r.kind, shell::InvokeResponse::Kind::kError);
    EXPECT_EQ(r.error, kNotThereAnyMore);
  }
}

// An opener that keeps each callback until the test answers it.
class HeldReveal {
 public:
  // The function holds `this`, so the destructor has to take it out before the members go.
  HeldReveal() {
    set_reveal_function_for_test([this](const std::string& path, std::function<void(Status)> done) {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
      held_.push_back(std::move(done));
    });
  }
  ~HeldReveal() { set_reveal_function_for_test({}); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  // Hands out the oldest held callback and needs at least one; paths() keeps its entries.
  std::function<void(Status)> take() {
    std::lock_guard lock(mutex_);
    std::function<void(Status)> done = std::move(held_.front());
    held_.erase(held_.begin());
    return done;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::function<void(Status)>> held_;
};

// Two reveals are left open at once while the status command is answered. invoke returns a future,
// where call would wait for the reply that the test itself has to bring about.
TEST_F(RecordCommandsTest, RevealAnswersWhenTheOpenerDoesAndTheMainThreadGoesOnMeanwhile) {
  const std::string file = (root_ / "Sunday.mp4").string();
  write(file, "x");
  HeldReveal opener;
  std::future<shell::InvokeResponse> shown = harness_.shell().invoke("record_reveal", {{"path", file}});
  // Other commands are answered while the file manager has not answered yet.
  EXPECT_EQ(call("record_status").dump(), R"({"running":false})");
  std::future<shell::InvokeResponse> refused = harness_.shell().invoke("record_reveal", {{"path", file}});
  EXPECT_EQ(call("record_status").dump(), R"({"running":false})");
  EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_EQ(opener.paths(), (std::vector<std::string>{file, file}));

  // Answers from another thread, as the real opener does, and joins it so that `done` has run
  // before the wait. Success is answered as null.
  std::thread([done = opener.take()] { done(ok_status()); }).join();
  shell::InvokeResponse r = harness_.shell().wait(shown);
  EXPECT_EQ(r.kind, shell::InvokeResponse::Kind::kJson);
  EXPECT_EQ(r.json, nullptr);

  std::thread([done = opener.take()] { done(fail("No file manager could be started")); }).join();
  r = harness_.shell().wait(refused);
  EXPECT_EQ(r.kind, shell::InvokeResponse::Kind::kError);
  EXPECT_EQ(r.error, "No file manager could be started");
}

TEST_F(RecordCommandsTest, RevealWithoutAnOutcomeIsAFailure) {
  const std::string file = (root_ / "Sunday.mp4").string();
  write(file, "x");
  // Leaving the function destroys its callback, and RevealOutcome then answers from its destructor
  // as the last reference goes.
  set_reveal_function_for_test([](const std::string&, std::function<void(Status)>) {});  // drops the callback
  shell::InvokeResponse dropped = harness_.call("record_reveal", {{"path", file}});
  // Here the function throws in place of answering, and reveal_recording turns what() into the
  // error. The system's own words are added to "thread", so the test searches for it.
  set_reveal_function_for_test([](const std::string&, std::function<void(Status)>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  });
  shell::InvokeResponse thrown = harness_.call("record_reveal", {{"path", file}});
  set_reveal_function_for_test({});
  EXPECT_EQ(dropped.kind, shell::InvokeResponse::Kind::kError);
  EXPECT_EQ(dropped.error, kNoRevealOutcome);
  EXPECT_EQ(thrown.kind, shell::InvokeResponse::Kind::kError);
  EXPECT_NE(thrown.error.find("thread"), std::string::npos) << thrown.error;
}

// The harness and the throwing launcher live inside the death statement, so they exist in the
// child process and the parent's state stays as it was. The threadsafe style runs the test binary
// anew for that child instead of going on from a plain fork of a process that may hold threads.
TEST(RecordThreadStart, ARecorderThreadThatCannotStartEndsTheProgramWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::temp_directory_path() / "record_thread_cannot_start";
  EXPECT_DEATH(
      {
        app::testing::CommandHarness harness(register_record_commands);
        set_thread_launcher_for_test([](std::function<void()>) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
        });
        harness.call("record_start",
                     {{"label", "broadcast"}, {"folder", folder.string()}, {"name", "x"}, {"bitrateKbps", 2500}});
      },
      "unable to start the recorder thread");
  // The child made this folder before it tried to start the thread, and died without removing it.
  fs::remove_all(folder);
}

// One marker file goes through the cases in turn, with the slot empty throughout: a session in it
// would make record_unfinished answer null before reading the marker, and the null checks would
// prove nothing.
TEST_F(RecordCommandsTest, UnfinishedRepairsOnlyRecordingsAndKeepsTheMarkerWhenRepairFails) {
  EXPECT_EQ(call("record_unfinished"), nullptr);  // no marker

  // A marker naming a missing file is deleted.
  write(marker_, (root_ / "gone.mp4").string());
  EXPECT_EQ(call("record_unfinished"), nullptr);
  EXPECT_FALSE(fs::exists(marker_));

  // A marker naming something that is not one of our recordings: the file is left untouched.
  const std::string notes = (root_ / "notes.txt").string();
  write(notes, std::string(40, 'n'));
  // notes.txt is a regular file reached without links, so it gets past the first check and is
  // refused by is_mp4_recording; its 40 bytes must remain.
  write(marker_, notes);
  EXPECT_EQ(call("record_unfinished"), nullptr);
  EXPECT_EQ(fs::file_size(notes), 40u);

  // A cut-off recording is repaired and answered while the marker stays.
  const std::string cut = (root_ / "Cut.mp4").string();
  // The lengths are given because a plain literal would end at its first NUL. "ftyp" stands apart
  // from the size since 'f' is a hex digit and would be drawn into the escape before it.
  const std::string ftyp("\0\0\0\x10" "ftypisom\0\0\x02\0", 16);
  const std::string moov("\0\0\0\x08" "moov", 8);
  // Claims 64 bytes and has 8. The file is 16 + 8 + 8 = 32 bytes, of which the repair keeps 24.
  const std::string moof_half("\0\0\0\x40" "moof", 8);
  write(cut, ftyp + moov + moof_half);
  write(marker_, "  " + cut + "\n");
  EXPECT_EQ(call("record_unfinished"), cut);
  EXPECT_EQ(fs::file_size(cut), 24u);
  EXPECT_TRUE(fs::exists(marker_));

  // A marker naming a link to another file: the file behind it keeps its length.
  const std::string elsewhere = (root_ / "elsewhere.mp4").string();
  write(elsewhere, ftyp + moov + moof_half);
  const std::string link = (root_ / "take.mp4").string();
  fs::create_symlink(elsewhere, link);
  write(marker_, link);
  EXPECT_EQ(call("record_unfinished"), nullptr);
  EXPECT_EQ(fs::file_size(elsewhere), 32u);

  // A recording cut inside its moov cannot be kept playable: untouched, and not answered.
  write(cut, ftyp + std::string("\0\0\0\x40" "moov", 8));
  // The moov claims 64 bytes and has its 8-byte header alone, so here the repair itself refuses
  // and the marker stays.
  write(marker_, cut);
  EXPECT_EQ(call("record_unfinished"), nullptr);
  EXPECT_EQ(fs::file_size(cut), 24u);
  EXPECT_TRUE(fs::exists(marker_));

  // A repair that fails answers null and keeps the marker.
  set_repair_function_for_test([](const std::string&) -> Result<std::uint64_t> { return fail("Input/output error"); });
  // The file still begins with ftyp, so the earlier checks pass and the replaced repair is
  // reached.
  EXPECT_EQ(call("record_unfinished"), nullptr);
  EXPECT_TRUE(fs::exists(marker_));

  EXPECT_EQ(call("record_dismiss_unfinished"), nullptr);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_EQ(call("record_dismiss_unfinished"), nullptr);
}

TEST_F(RecordCommandsTest, UnfinishedNeverRepairsThroughALinkedFolder) {
  const std::string ftyp("\0\0\0\x10" "ftypisom\0\0\x02\0", 16);
  const std::string moov("\0\0\0\x08" "moov", 8);
  const std::string moof_half("\0\0\0\x40" "moof", 8);
  write((root_ / "real" / "take.mp4").string(), ftyp + moov + moof_half);
  fs::create_directory_symlink(root_ / "real", root_ / "linkdir");
  // The first path goes through a linked folder, the second also steps out with "..". Each refusal
  // deletes the marker, so the loop writes it anew.
  for (const fs::path& named : {root_ / "linkdir" / "take.mp4", root_ / "linkdir" / ".." / "real" / "take.mp4"}) {
    write(marker_, named.string());
    EXPECT_EQ(call("record_unfinished"), nullptr) << named;
    EXPECT_EQ(fs::file_size(root_ / "real" / "take.mp4"), 32u) << named;
    EXPECT_FALSE(fs::exists(marker_)) << named;
  }

  // A recording into a linked folder leaves a marker naming its real folder, so that a repair after a
  // crash can reach it; the recording's own path stays as the operator chose it.
  NoPictureCapture capture;
  set_free_space_provider([](const std::string&) { return std::optional<std::uint64_t>(kMinimumFreeBytes); });
  fs::create_directories(root_ / "Shows");
  fs::create_directory_symlink(root_ / "Shows", root_ / "linked");
  EXPECT_EQ(start((root_ / "linked").string())["path"], (root_ / "linked" / "Sunday.mp4").string());
  std::ifstream marker(marker_);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(marker)), {}), (root_ / "Shows" / "Sunday.mp4").string());
  call("record_stop");
  wait_until_ended();
  EXPECT_FALSE(fs::exists(marker_));  // the ending recording knows what its marker says
}

TEST_F(RecordCommandsTest, ArgumentsAreChecked) {
  // A negative bit rate is refused as an argument and not clamped to 500, and no session is made.
  shell::InvokeResponse r =
      harness_.call("record_start", {{"label", "broadcast"}, {"folder", "/tmp"}, {"name", "x"}, {"bitrateKbps", -1}});
  EXPECT_EQ(r.kind, shell::InvokeResponse::Kind::kError);
  EXPECT_EQ(call("record_status").dump(), R"({"running":false})");
}

}  // namespace
}  // namespace lumenark::record
