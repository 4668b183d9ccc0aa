// The NDI sender with the stand-in runtime, found through NDI_RUNTIME_DIR_V6 as an installed runtime
// would be. The tests read what the stand-in was sent; none of them measures a rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "app/testing/command_harness.h"
#include "audio/audio_bus.h"
#include "ndi_receive/testing/standin_control.h"
#include "ndi/ndi_commands.h"
#include "ndi/ndi_sender.h"
#include "program/program_feed.h"
#include "program/testing/test_capture.h"

namespace lumenark::ndi {
namespace {

using namespace std::chrono_literals;
using app::testing::CommandHarness;
using ndi_receive::testing::call_arg;
using ndi_receive::testing::StandinControl;
using shell::Json;

// The stand-in is the copy named like the runtime, in a folder of its own; the folder is written
// with trailing slashes, as users do.
const std::string kStandinFolder = std::string(NDI_STANDIN_DIR) + "//";

// Made on first use and then shared by the tests; its path names the same file that the sender
// finds through kStandinFolder.
const StandinControl& standin() {
  static StandinControl control(std::string(NDI_STANDIN_DIR) + "/libndi.so.6");
  return control;
}

// Polls every 10 ms and returns as soon as the condition holds, so the long limit costs time only
// on failure. The predicate runs many times, so one that adds up a total must reset it first.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return pred();
}

class NdiSenderTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv(kRuntimeEnvVar, kStandinFolder.c_str(), 1); }
  // Stopping is not waited for by the command itself, so the thread count is polled here;
  // otherwise a detached thread could still be using the feed while the next test sets up.
  void TearDown() override {
    harness_.call("ndi_stop");
    EXPECT_TRUE(eventually([] { return ndi_sender_threads_running() == 0; }));
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failure the
  // caller still gets the answer's JSON.
  Json call(const std::string& name, Json args = Json::object()) {
    shell::InvokeResponse answer = harness_.call(name, std::move(args));
    EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::kJson) << name << ": " << answer.error;
    return answer.json;
  }
  Json start(const std::string& name) { return call("ndi_start", {{"label", "broadcast"}, {"name", name}}); }
  Json idle_status() { return Json::parse(R"({"available":true,"running":false})"); }

  program::testing::ScopedTestCapture capture_{{64, 48, std::chrono::milliseconds(33)}};
  CommandHarness harness_{register_ndi_commands};
};

// Covers the variable unset, empty, relative and not valid UTF-8, all of which leave just the two
// fixed paths, and shows that trailing slashes are trimmed.
TEST(NdiRuntimeCandidates, FolderFromTheEnvironmentFirstThenTheFixedOnes) {
  struct Case {
    const char* value;  // null: unset
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {nullptr, {kInstalledRuntime, kRuntimeFileName}},
      {"/opt/ndi", {"/opt/ndi/libndi.so.6", kInstalledRuntime, kRuntimeFileName}},
      {"/opt/ndi///", {"/opt/ndi/libndi.so.6", kInstalledRuntime, kRuntimeFileName}},
      {"", {kInstalledRuntime, kRuntimeFileName}},
      {"ndi/lib", {kInstalledRuntime, kRuntimeFileName}},
      {"/opt/\xff", {kInstalledRuntime, kRuntimeFileName}},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv(kRuntimeEnvVar);
    } else {
      setenv(kRuntimeEnvVar, c.value, 1);
    }
    EXPECT_EQ(ndi_runtime_candidates(), c.expected) << (c.value ? c.value : "(unset)");
  }
  unsetenv(kRuntimeEnvVar);
}

TEST(NdiSendEntries, PassOverACandidateWithoutARequiredEntryPoint) {
  // The first path does not open, the second lacks a required entry point, and the third lacks
  // only the optional sound one, so it is the one chosen.
  Result<NdiSendEntries> entries = load_send_entries({"/nonexistent/libndi.so.6", NDI_STANDIN_LACKING_PATH, NDI_STANDIN_NO_OPTIONAL_PATH});
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->send_audio, nullptr);
  Result<NdiSendEntries> none = load_send_entries({NDI_STANDIN_LACKING_PATH});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), "The NDI runtime isn't installed on this computer");
}

TEST_F(NdiSenderTest, SendsTheProgramPictureAsRgbaAndTheBusSoundAsPlanarStereo) {
  EXPECT_EQ(call("ndi_status"), idle_status());
  const Json started = start("Main");
  // Comparing the text fixes the key order as well as the values. The frame count is still 0
  // because it is first written after 15 pictures.
  EXPECT_EQ(started.dump(),
            R"({"available":true,"elapsed_s":0,"error":null,"frames":0,"name":"Main","receivers":0,"running":true})");
  EXPECT_TRUE(eventually([&] { return capture_.last_label() == "broadcast"; }));

  // The loop creates its audio consumer before its first picture, so a recorded picture proves the
  // consumer exists before sound is pushed.
  ASSERT_TRUE(eventually([] { return !standin().calls_of("NDIlib_send_send_video_v2").empty(); }));
  // 0.1 s of sound: left 0.25, right -0.5.
  std::vector<float> block;
  for (int i = 0; i < 4800; ++i) block.insert(block.end(), {0.25f, -0.5f});
  audio::audio_push({reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * 4});

  Json status;
  // A count of 45 means three status updates have happened, so the receiver count checked below
  // has been filled in by the loop.
  ASSERT_TRUE(eventually([&] {
    status = call("ndi_status");
    EXPECT_EQ(status["frames"].get<std::uint64_t>() % 15, 0u) << status.dump();
    return status["frames"].get<std::uint64_t>() >= 45;
  }));
  EXPECT_EQ(status["receivers"], 2);
  EXPECT_EQ(status["error"], nullptr);

  EXPECT_EQ(standin().calls_of("NDIlib_send_create"),
            std::vector<std::string>{"NDIlib_send_create name=Main groups=(null) clock_video=1 clock_audio=0"});
  // Every picture sent is one the feed published, whole, and the pictures follow the feed: neither a
  // zeroed buffer nor one copied once and sent again passes.
  std::map<std::string, std::uint64_t> published;  // digest -> the feed's picture number
  for (std::uint64_t seq = 1; seq <= 256; ++seq) {
    const std::vector<std::uint8_t> picture = program::testing::test_picture(64, 48, seq);
    published.emplace(ndi_receive::testing::picture_digest(picture.data(), 64 * 4, 48, 64 * 4), seq);
  }
  std::set<std::string> distinct;
  for (const std::string& line : standin().calls_of("NDIlib_send_send_video_v2")) {
    // The text is cut before "first=" because what follows depends on the picture. The stride is
    // 64 pixels times 4 bytes, 256.
    EXPECT_EQ(line.substr(0, line.find(" first=")),
              "NDIlib_send_send_video_v2 width=64 height=48 fourcc=RGBA rate=30000/1000 aspect=0 format=1 "
              "timecode=9223372036854775807 stride=256 metadata=(null) timestamp=0");
    const std::string digest = call_arg(line, "digest");
    EXPECT_TRUE(published.count(digest)) << "a picture the feed never published: " << line;
    distinct.insert(digest);
  }
  // The feed and the sender are not in step, so repeats are allowed; among at least 45 pictures
  // sent, five different ones show that the loop copies anew.
  EXPECT_GE(distinct.size(), 5u) << "the sender kept sending the same picture";
  int sound_frames = 0;
  ASSERT_TRUE(eventually([&] {
    // Sound may arrive split over several calls, so the total is rebuilt from the whole record on
    // each poll. If the samples were sent still interleaved, the right plane of a 4800-frame block
    // would start at index 4800, a left sample, and right0 would read 0.25.
    sound_frames = 0;
    for (const std::string& line : standin().calls_of("NDIlib_send_send_audio_v2")) {
      const int n = std::stoi(call_arg(line, "samples"));
      EXPECT_EQ(line, "NDIlib_send_send_audio_v2 rate=48000 channels=2 samples=" + std::to_string(n) +
                          " timecode=9223372036854775807 stride=" + std::to_string(n * 4) +
                          " metadata=(null) timestamp=0 left0=0.25 right0=-0.5");
      sound_frames += n;
    }
    return sound_frames >= 4800;
  }));
  // The wait above accepts more than 4800; this also rules out sound sent twice by then.
  EXPECT_EQ(sound_frames, 4800);

  const Json stopping = call("ndi_stop");
  EXPECT_EQ(stopping["name"], "Main");
  ASSERT_TRUE(eventually([&] { return call("ndi_status") == idle_status(); }));
  // No polling is needed: the loop destroys the instance before it empties the slot, and the idle
  // status has just been seen. The feed is released after that, which is why the last check polls.
  EXPECT_EQ(standin().calls_of("NDIlib_send_destroy").size(), 1u);
  // The receiver count was asked after every 15th picture, without waiting.
  const std::size_t sent = standin().calls_of("NDIlib_send_send_video_v2").size();
  const auto asked = standin().calls_of("NDIlib_send_get_no_connections");
  // The loop has ended, so both counts are final. The division rounds down: 47 pictures would give
  // 3 questions.
  EXPECT_EQ(asked.size(), sent / 15);
  for (const std::string& line : asked) EXPECT_EQ(line, "NDIlib_send_get_no_connections timeout_ms=0");
  EXPECT_TRUE(eventually([] { return program::program_feed_consumers() == 0; }));
}

TEST_F(NdiSenderTest, ASecondStartAnswersTheRunningSenderAndStartsNothing) {
  ASSERT_EQ(start("Main")["running"], true);
  // The capture starts on the feed's own thread, so wait for it before asking for a second one.
  ASSERT_TRUE(eventually([&] { return capture_.captures_started() == 1u; }));
  // The new name is ignored: ndi_start sees a running sender and returns its status before it
  // reaches the feed, so the consumer count stays at one.
  const Json again = start("Other");
  EXPECT_EQ(again["name"], "Main");
  EXPECT_EQ(again["running"], true);
  EXPECT_EQ(program::program_feed_consumers(), 1u);
  // A second capture would also start on a thread of its own: give it time to show.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture_.captures_started(), 1u);
}

// Each case goes through two rounds: fail then start again, and fail then stop. They are the two
// ways a failed sender leaves the slot.
TEST_F(NdiSenderTest, AFailedStartShowsItsErrorAndDoesNotBlockTheNextStart) {
  struct Case {
    const char* failing;
    std::string name;
    const char* error;
  };
  // The third case fails by its name alone. The length of 5 is given because a string built from
  // the bare literal would end at the NUL.
  const std::vector<Case> cases{
      {"NDIlib_initialize", "Main", "This computer can't run NDI"},
      {"NDIlib_send_create", "Main", "NDI would not start a sender"},
      {"", std::string("Ma\0in", 5), "NDI would not start a sender"},
  };
  for (const Case& c : cases) {
    standin().fail(c.failing);
    // Earlier rounds leave calls in the record, so the checks compare against these counts and not
    // against zero.
    const std::size_t initialised = standin().calls_of("NDIlib_initialize").size();
    const std::size_t created = standin().calls_of("NDIlib_send_create").size();
    // The answer is not checked, since the thread may fail before or after it is made; the status
    // is polled instead.
    start(c.name);
    Json status;
    ASSERT_TRUE(eventually([&] {
      status = call("ndi_status");
      return status["running"] == false;
    })) << c.error;
    EXPECT_EQ(status["error"], c.error);
    EXPECT_EQ(status["name"], c.name);
    // One start initialises once, even with the NUL in the name, because the loop checks the name
    // only after initialising.
    EXPECT_EQ(standin().calls_of("NDIlib_initialize").size(), initialised + 1) << c.error;
    EXPECT_TRUE(eventually([] { return program::program_feed_consumers() == 0; }));
    standin().unfail(c.failing);
    if (c.name.find('\0') != std::string::npos) {
      EXPECT_EQ(standin().calls_of("NDIlib_send_create").size(), created);
    }

    // A new start replaces the failed sender...
    EXPECT_EQ(start("Again")["name"], "Again");
    ASSERT_TRUE(eventually([] { return !standin().calls_of("NDIlib_send_create name=Again").empty(); }));
    call("ndi_stop");
    ASSERT_TRUE(eventually([&] { return call("ndi_status") == idle_status(); }));
    // Without this, the next case's wait for "name=Again" would be met at once by this case's
    // call.
    standin().set("clear-calls");

    // ...and a stop empties its slot.
    standin().fail(c.failing);
    start(c.name);
    ASSERT_TRUE(eventually([&] { return call("ndi_status")["running"] == false; }));
    standin().unfail(c.failing);
    // Idle at once, unlike a stop of a running sender: with running already false, ndi_stop
    // empties the slot itself.
    EXPECT_EQ(call("ndi_stop"), idle_status());
    EXPECT_TRUE(eventually([] { return ndi_sender_threads_running() == 0; }));
  }
}

// Calls ndi_sender_loop directly, past the commands and the slot, so the test acquires and
// releases the feed itself as ndi_start and sender_thread otherwise do.
TEST_F(NdiSenderTest, WithoutTheSoundEntryPointSendsPicturesOnlyAndShowsNoError) {
  Result<NdiSendEntries> entries = load_send_entries({NDI_STANDIN_NO_OPTIONAL_PATH});
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->send_audio, nullptr);
  const StandinControl no_optional(NDI_STANDIN_NO_OPTIONAL_PATH);
  program::acquire_program_feed(harness_.app(), "broadcast");
  auto sender = std::make_shared<NdiSender>("Pictures");
  // The lambda borrows the test's locals, which is sound because the thread is joined before they
  // go out of scope.
  std::thread loop([&] { ndi_sender_loop("Pictures", *entries, sender); });
  // EXPECT, not ASSERT: returning here with the thread still joinable would end the process
  // through std::terminate.
  EXPECT_TRUE(eventually([&] { return sender->snapshot().frames >= 15; }));
  sender->request_stop();
  loop.join();
  program::release_program_feed();
  const NdiSenderState state = sender->snapshot();
  EXPECT_FALSE(state.running);
  // An absent sound entry point is a normal way to run, so it leaves no error in the state.
  EXPECT_EQ(state.error, std::nullopt);
  EXPECT_GE(no_optional.calls_of("NDIlib_send_send_video_v2").size(), 15u);
  EXPECT_EQ(no_optional.calls_of("NDIlib_send_destroy").size(), 1u);
}

}  // namespace
}  // namespace lumenark::ndi
