// The capture thread on the in-process shell (its window side: the held window, the switch to the
// screen, the end) and the pure parts of both paths. The real X11 capture is tested under a virtual
// display by program_capture_x11.
#include "program/program_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/testing/command_harness.h"
#include "program/capture_paths.h"
#include "program/client_crop.h"
#include "program/program_commands.h"
#include "shell/plugins/log/log.h"

namespace lumenark::program {
namespace {

using shell::Json;

// Calls the condition on the test's own thread about every 10 ms, so a condition may run commands
// and read window state. It returns at the first success, so the 15 s limit costs time on failure
// alone.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try after the deadline: a condition that came true during the final sleep still
  // counts.
  return condition();
}

// The first row worked through: the offset is 101 - 100 = 1 across and 72 - 50 = 22 down, and the
// odd size 1281x721 loses one pixel each way to give 1280x720. An area with no even size of at
// least two pixels left gives no crop.
TEST(WindowClientCrop, CutsTheClientAreaWithEvenSizes) {
  struct Case {
    const char* what;
    capture::ClientPlacement placement;  // frame left/top, client x/y, client w/h
    std::uint32_t picture_width, picture_height;
    std::optional<CropRect> crop;
  };
  // Where the client is larger than the room, it is cut before it is made even: 101 - 4 = 97
  // becomes 96, and 51 - 20 = 31 becomes 30.
  const Case cases[] = {
      {"odd client below a title bar", {100, 50, 101, 72, 1281, 721}, 1283, 743, CropRect{1, 22, 1280, 720}},
      {"no frame", {10, 10, 10, 10, 640, 360}, 640, 360, CropRect{0, 0, 640, 360}},
      {"client larger than the picture's room", {0, 0, 4, 20, 1000, 1000}, 101, 51, CropRect{4, 20, 96, 30}},
      {"client left of the frame counts as 0", {50, 50, 40, 45, 64, 64}, 64, 64, CropRect{0, 0, 64, 64}},
      {"offset beyond the picture", {0, 0, 200, 0, 100, 100}, 150, 100, std::nullopt},
      {"one pixel wide", {0, 0, 0, 0, 1, 100}, 100, 100, std::nullopt},
      {"two by two", {0, 0, 1, 1, 3, 3}, 3, 3, CropRect{1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_client_crop(c.placement, c.picture_width, c.picture_height), c.crop) << c.what;
  }
}

// One ratio, picture width over outer width, scales both axes. With 2564 / 1282 = 2, the offset
// 1,23 becomes 2,46 and the size doubles. An empty result stands for the whole picture, as when
// inner and outer are equal.
TEST(ScreenClientCrop, ScalesByTheWidthRatio) {
  using shell::PhysicalRect;
  // Each rectangle is a position and then a size, so the client sits 1 to the right of and 23
  // below the outer corner.
  const PhysicalRect outer{{100, 100}, {1282, 745}};
  const PhysicalRect inner{{101, 123}, {1280, 720}};
  struct Case {
    const char* what;
    PhysicalRect outer, inner;
    std::uint32_t picture_width, picture_height;
    std::optional<CropRect> crop;
  };
  // The height is tested after scaling: 23 + 720 = 743 rows do not fit in a picture of 700. In the
  // rounding row the ratio is 6 / 4 = 1.5, so offset and size of 1 both become 1.5 and round to 2.
  const Case cases[] = {
      {"same scale", outer, inner, 1282, 745, CropRect{1, 23, 1280, 720}},
      {"picture twice as wide", outer, inner, 2564, 1490, CropRect{2, 46, 2560, 1440}},
      {"no frame: whole picture", inner, inner, 1281, 721, std::nullopt},
      {"outer width 0", {{0, 0}, {0, 745}}, inner, 1282, 745, std::nullopt},
      {"does not fit the picture", outer, inner, 1282, 700, std::nullopt},
      {"inner left of outer counts as 0", {{10, 10}, {100, 100}}, {{5, 5}, {90, 90}}, 100, 100, CropRect{0, 0, 90, 90}},
      {"halves round away from zero", {{0, 0}, {4, 4}}, {{1, 1}, {1, 1}}, 6, 6, CropRect{2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screen_client_crop(c.outer, c.inner, c.picture_width, c.picture_height), c.crop) << c.what;
  }
}

TEST(CropRgba, CopiesTheRowsOfTheRectangle) {
  std::vector<std::uint8_t> picture(4 * 3 * 4);
  // The 48 bytes each hold their own index, so a copied byte tells where it came from.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i);
  auto out = crop_rgba(picture, 4, CropRect{1, 1, 2, 2});
  // Pixel 1,1 of a picture 4 wide starts at byte (1 * 4 + 1) * 4 = 20, and the same column one row
  // down starts at 36. Two pixels are 8 bytes, so bytes 28 to 35 must be skipped.
  const std::vector<std::uint8_t> want = {20, 21, 22, 23, 24, 25, 26, 27, 36, 37, 38, 39, 40, 41, 42, 43};
  EXPECT_EQ(out, want);
}

// Both the process id and the exact title must match, and of several matches the earliest in the
// list wins: window 4, not 5. An unknown process id matches nothing.
TEST(FindWindowByPidTitle, TakesTheFirstOfThisProcessWithTheTitle) {
  auto window = [](std::uint32_t id, std::optional<std::uint32_t> pid, std::optional<std::string> title) {
    screen::WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.title = std::move(title);
    return w;
  };
  std::vector<screen::WindowInfo> windows = {
      window(1, std::nullopt, "Lumenark - Broadcast"),  // pid unknown
      window(2, 77, "Lumenark - Broadcast "),           // not byte for byte
      window(3, 78, "Lumenark - Broadcast"),            // another process
      window(4, 77, "Lumenark - Broadcast"),
      window(5, 77, "Lumenark - Broadcast"),
      window(6, 77, std::nullopt),
  };
  EXPECT_EQ(find_window_by_pid_title(windows, 77, "Lumenark - Broadcast")->id, 4u);
  // A window without a title compares as one with an empty title.
  EXPECT_EQ(find_window_by_pid_title(windows, 77, "")->id, 6u);
  EXPECT_FALSE(find_window_by_pid_title(windows, 79, "Lumenark - Broadcast"));
}

// The real capture thread on the in-process shell, which has its own main thread. The X display is
// taken away so the screen path fails the same way everywhere.
class CaptureThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before the variable is removed, because the pointer from getenv need not
    // stay valid after unsetenv.
    if (const char* display = std::getenv("DISPLAY")) saved_display_ = display;
    ::unsetenv("DISPLAY");
    // One folder per test: CTest runs the cases of this binary side by side.
    log_dir_ = ::testing::TempDir() + "program_capture_log_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(::getpid());
    // Process ids are reused, so a folder left by an earlier run could hold old lines that the log
    // checks would find.
    std::filesystem::remove_all(log_dir_);
    std::filesystem::create_directories(log_dir_);
    log::configure(log::LogSettings{false, log_dir_});
    harness_ = std::make_unique<app::testing::CommandHarness>(register_program_commands, shell::testing::TestShellOptions{});
    ASSERT_TRUE(harness_->registered().ok());
  }
  // The order matters: capture threads are detached and keep a plain pointer to the app, so they
  // must have ended, and the work they posted must have run, before the harness is destroyed. The
  // forced failure and the log settings are process-wide and are put back last.
  void TearDown() override {
    stop_program_feed();
    EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(20)));
    harness_->shell().settle();
    harness_.reset();
    force_window_path_failure(std::nullopt);
    log::configure(log::LogSettings{});
    if (saved_display_) ::setenv("DISPLAY", saved_display_->c_str(), 1);
  }

  void open_broadcast(bool minimized) {
    shell::WindowSpec window;
    window.label = "broadcast";
    window.url = "/?mode=broadcast";
    window.title = "Lumenark - Broadcast";
    // A failed ASSERT in a helper leaves the helper, not the calling test.
    ASSERT_TRUE(harness_->app().build_window(window).ok());
    harness_->shell().update_window("broadcast", [&](shell::testing::TestWindowState& s) { s.minimized = minimized; });
  }
  shell::testing::TestWindowState broadcast() { return *harness_->shell().window_state("broadcast"); }
  // Keeps the payloads in order of emission, and just those of events sent without a window label.
  std::vector<Json> held_events() {
    std::vector<Json> out;
    for (const auto& e : harness_->shell().events()) {
      if (e.event == "output-held" && !e.window_label) out.push_back(e.payload);
    }
    return out;
  }
  // Reads the log file afresh on each call, so it can be polled; a file that does not exist yet
  // gives an empty string.
  std::string log_text() {
    std::ifstream in(log::file_path());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  Json status() { return harness_->call("program_status").json; }

  // Stays empty when DISPLAY was not set, and TearDown then leaves it unset.
  std::optional<std::string> saved_display_;
  std::string log_dir_;
  std::unique_ptr<app::testing::CommandHarness> harness_;
};

TEST_F(CaptureThreadTest, HoldsTheWindowWhileCapturingAndReleasesItAfter) {
  open_broadcast(/*minimized=*/true);
  // Must be set before the feed starts, since the capture thread meets it while starting the
  // window path.
  force_window_path_failure("no composite here");
  Json answer = harness_->call("program_feed", {{"label", "broadcast"}, {"on", true}}).json;
  EXPECT_EQ(answer["running"], true);

  // The hold goes from the capture thread to the main thread without waiting, so its effects are
  // polled for.
  ASSERT_TRUE(eventually([&] { return !broadcast().minimizable && !broadcast().closable; }));
  ASSERT_TRUE(eventually([&] { return broadcast().all_workspaces && status()["method"] == "screen"; }));
  EXPECT_FALSE(broadcast().minimized);
  EXPECT_EQ(harness_->call("output_held", {{"label", "broadcast"}}).json, true);
  EXPECT_EQ(harness_->call("output_held", {{"label", "projector"}}).json, false);
  // Exactly one event: the switch to the screen path must not announce the hold a second time.
  EXPECT_EQ(held_events(), std::vector<Json>{true});
  EXPECT_NE(log_text().find("[app_lib::program][INFO] Broadcast capture: the window's own picture is not available "
                            "(no composite here); taking it from the screen"),
            std::string::npos)
      << log_text();
  // The screen path cannot reach a display here: it reports that and keeps trying.
  ASSERT_TRUE(eventually([&] { return status()["error"].is_string(); }));
  EXPECT_EQ(status()["running"], true);

  // Turning the feed off just sets its stop flag, so the answer still says running; that changes
  // when the thread itself ends.
  EXPECT_EQ(harness_->call("program_feed", {{"label", "broadcast"}, {"on", false}}).json["running"], true);
  ASSERT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  // The release is posted to the main thread as the capture ends, so a finished thread does not
  // yet mean that the buttons are back.
  harness_->shell().settle();
  EXPECT_TRUE(broadcast().minimizable);
  EXPECT_TRUE(broadcast().closable);
  EXPECT_FALSE(broadcast().all_workspaces);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(held_events(), (std::vector<Json>{true, false}));
  EXPECT_EQ(harness_->call("output_held", {{"label", "broadcast"}}).json, false);
  EXPECT_EQ(status(), Json({{"running", false}}));
}

// No failure is forced here: the missing window itself is what makes the window path give way to
// the screen path.
TEST_F(CaptureThreadTest, WindowNotOpenHoldsTheLabelAndGivesUpAfterTenSeconds) {
  harness_->call("program_feed", {{"label", "broadcast"}, {"on", true}});
  // The label is held even though there is no window, because is_held_output compares stored text
  // and does not look for a window.
  EXPECT_TRUE(eventually([&] { return harness_->call("output_held", {{"label", "broadcast"}}).json == true; }));
  ASSERT_TRUE(eventually([&] { return status()["error"] == std::string(kBroadcastNotOpen); })) << status().dump();
  EXPECT_EQ(status()["method"], "screen");
  EXPECT_NE(log_text().find(screen_switch_log_line(kBroadcastNotOpen)), std::string::npos);

  // A little more than 10 s after the first failure the thread ends by itself.
  ASSERT_TRUE(wait_for_capture_threads(std::chrono::seconds(20)));
  // Nobody called stop_program_feed, so the empty slot shows that the thread ended its feed by
  // itself.
  EXPECT_EQ(status(), Json({{"running", false}}));
  EXPECT_EQ(harness_->call("output_held", {{"label", "broadcast"}}).json, false);
  harness_->shell().settle();
  EXPECT_TRUE(held_events().empty());  // no window, no event
}

TEST_F(CaptureThreadTest, AnOldCaptureEndingLeavesTheNewerOneHoldingTheWindow) {
  open_broadcast(/*minimized=*/false);
  force_window_path_failure("no composite here");
  harness_->call("program_feed", {{"label", "broadcast"}, {"on", true}});
  // An error in the status shows that the first thread has reached its retries on the screen path,
  // which is the state the overlap needs.
  ASSERT_TRUE(eventually([&] { return status()["error"].is_string(); }));  // retrying on the screen path
  // Off and on again while the first thread still sleeps between retries: a second thread starts.
  harness_->call("program_feed", {{"label", "broadcast"}, {"on", false}});
  harness_->call("program_feed", {{"label", "broadcast"}, {"on", true}});
  // The second thread was counted before its command answered, so a count of 1 means that the
  // first has ended, not that the second has yet to start.
  ASSERT_TRUE(eventually([&] { return capture_threads_running() == 1; }));  // the first one ended
  harness_->shell().settle();
  EXPECT_EQ(status()["running"], true);
  // release_output_for finds the newer feed as owner of the same label, so it neither clears the
  // label nor posts a release.
  EXPECT_EQ(harness_->call("output_held", {{"label", "broadcast"}}).json, true);
  EXPECT_FALSE(broadcast().minimizable);
  EXPECT_FALSE(broadcast().closable);
}

TEST_F(CaptureThreadTest, CommandsAnswerTheStatus) {
  // Stopping with an empty slot does nothing and is not an error.
  EXPECT_EQ(harness_->call("program_feed", {{"label", "broadcast"}, {"on", false}}).json, Json({{"running", false}}));
  EXPECT_EQ(status(), Json({{"running", false}}));
  // A capture that publishes nothing until it is stopped.
  CaptureLoop previous = set_capture_loop([](shell::App&, const std::string&, std::shared_ptr<ProgramFeed> feed) {
    while (!feed->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A replacement loop has this duty too: without it the stopped feed would stay in the slot and
    // go on reporting that it runs.
    program_feed_ended(feed);
  });
  // Comparing the text instead of the parsed object also pins the key order and the form 0.0 for
  // the rate.
  EXPECT_EQ(harness_->call("program_feed", {{"label", "broadcast"}, {"on", true}}).json.dump(),
            R"({"error":null,"fps":0.0,"frames":0,"height":0,"method":null,"running":true,"width":0})");
  EXPECT_EQ(harness_->call("output_held", {{"label", "broadcast"}}).json, false);  // this loop holds nothing
  // Leaving out "on" is refused, so there is no default direction.
  auto refused = harness_->call("program_feed", {{"label", "broadcast"}});
  EXPECT_EQ(refused.kind, shell::InvokeResponse::Kind::kError);
  stop_program_feed();
  // The replacement loop must be out of use before the next test, and the previous loop must be
  // put back because the setting is process-wide.
  EXPECT_TRUE(wait_for_capture_threads(std::chrono::seconds(10)));
  set_capture_loop(std::move(previous));
}

}  // namespace
}  // namespace lumenark::program
