/*
 * Checks id parsing, window matching, the source list and the capture sessions against a scripted
 * screen. The fixture keeps displays, windows and covered corners in one shared state and installs
 * a platform whose libraries all read that state, so a test can change the screen while a capture
 * runs. Sessions belong to the process and outlive the test that started them by the idle time,
 * which is why the capturing tests use different source ids. Timing is real: those tests sleep and
 * measure against the header's wait constants.
 */
#include "screen/screen_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/testing/command_harness.h"
#include "frame-jpeg/frame_answer.h"

namespace lumenark::screen {
namespace {

using Clock = std::chrono::steady_clock;

// A capture library whose displays, windows and pictures the test sets; capture can be held at a gate.
struct FakeScreen {
  std::mutex mutex;
  // Captures held at the gate sleep on this, so whoever clears hold_captures has to notify it
  // afterwards.
  std::condition_variable opened;
  std::vector<DisplayEntry> displays;
  std::vector<WindowEntry> windows;
  std::vector<CoveredDisplay> covered;
  // While true, picture() blocks before it returns anything, so a session's sequence stands still.
  bool hold_captures = false;
  int captures = 0;
};

// Shares ownership of the screen, because a detached capture thread can still be using its library
// after the fixture is gone.
class FakeLibrary final : public ScreenLibrary {
 public:
  explicit FakeLibrary(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}
  Result<std::vector<DisplayEntry>> list_displays() override {
    std::lock_guard lock(screen_->mutex);
    return screen_->displays;
  }
  Result<std::vector<WindowEntry>> list_windows() override {
    std::lock_guard lock(screen_->mutex);
    return screen_->windows;
  }
  Result<frame_jpeg::RgbaImage> capture_display(const DisplayEntry&) override { return picture(); }
  Result<frame_jpeg::RgbaImage> capture_window(const WindowEntry&) override { return picture(); }

 private:
  Result<frame_jpeg::RgbaImage> picture() {
    std::unique_lock lock(screen_->mutex);
    // Waiting releases the mutex, so the test can still lock it to open the gate, and list calls
    // from other threads go through.
    screen_->opened.wait(lock, [&] { return !screen_->hold_captures; });
    ++screen_->captures;
    return frame_jpeg::RgbaImage{std::vector<std::uint8_t>(32 * 16 * 4, 200), 32, 16};
  }
  std::shared_ptr<FakeScreen> screen_;
};

DisplayEntry display(std::uint32_t id, std::optional<std::int32_t> x, std::int32_t y, std::optional<std::string> name) {
  DisplayEntry d;
  d.id = id;
  d.x = x;
  d.y = y;
  d.width = 1920;
  d.height = 1080;
  d.name = std::move(name);
  return d;
}

// The defaults describe a window that passes the filter: wide enough, not minimised and with a pid
// meant to differ from the test's own. A call then spells out just what makes its window special.
WindowEntry window(std::uint32_t id, std::string title, std::string app, std::uint32_t width = 640,
                   std::optional<std::uint32_t> pid = 4242, bool minimized = false) {
  WindowEntry w;
  w.id = id;
  w.pid = pid;
  w.minimized = minimized;
  w.width = width;
  w.height = 480;
  w.title = std::move(title);
  w.app_name = std::move(app);
  return w;
}

class ScreenSources : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_shared<FakeScreen>();
    // The blank name of id 12 must turn into "Display 3", its place counted from one with the
    // covered display included. Id 13 has no x: the list leaves it out, yet it can be captured.
    screen_->displays = {display(10, 0, 0, "left"), display(11, 1920, 0, "right"), display(12, 5760, 0, " \t"),
                         display(13, std::nullopt, 0, "unplaced")};
    const auto own = static_cast<std::uint32_t>(::getpid());
    // Windows 70 and 76 are the ones to be listed. The others each break one rule: our own pid, a
    // width of 199, minimised, a title of spaces, no pid.
    screen_->windows = {window(70, "Slides", "Impress"),          window(71, "Lumenark", "lumenark", 640, own),
                        window(72, "Narrow", "x", 199),           window(73, "Hidden", "x", 640, 4242, true),
                        window(74, "  ", "x"),                    window(75, "No pid", "x", 640, std::nullopt),
                        window(76, "Notes", "Notes")};
    ScreenPlatform platform;
    // The lambdas copy the shared pointer instead of capturing the fixture, so a session that
    // outlives the test still has a valid screen.
    platform.library = [screen = screen_] { return std::make_unique<FakeLibrary>(screen); };
    platform.covered_displays = [screen = screen_](shell::App&) {
      std::lock_guard lock(screen->mutex);
      return screen->covered;
    };
    set_screen_platform(platform);
  }
  void cover(std::vector<CoveredDisplay> covered) {
    std::lock_guard lock(screen_->mutex);
    screen_->covered = std::move(covered);
  }

  std::shared_ptr<FakeScreen> screen_;
  app::testing::CommandHarness harness_{register_screen_commands};
};

TEST(ParseSourceId, AcceptsOnlyAKindAndAnUnsigned32BitNumber) {
  struct Case {
    const char* id;
    SourceKind kind;
    std::uint32_t number;
  };
  // 4294967295 is the largest number that fits in 32 bits; 4294967296 has to be refused and not
  // wrap round to 0. The kind is case-sensitive and a second plus sign is an error.
  const Case cases[] = {
      {"display:7", SourceKind::kDisplay, 7},  {"display:+7", SourceKind::kDisplay, 7},
      {"window:4294967295", SourceKind::kWindow, 4294967295u},
      {"display:", SourceKind::kNone, 0},      {"display:-1", SourceKind::kNone, 0},
      {"display:4294967296", SourceKind::kNone, 0}, {"display:1a", SourceKind::kNone, 0},
      {"display:++1", SourceKind::kNone, 0},   {"display7", SourceKind::kNone, 0},
      {"Display:7", SourceKind::kNone, 0},     {"screen:7", SourceKind::kNone, 0},
      {"", SourceKind::kNone, 0},
  };
  for (const Case& c : cases) {
    auto id = parse_source_id(c.id);
    // A refused id counts as kNone here, so accepted and refused rows share one check.
    EXPECT_EQ(id ? id->kind : SourceKind::kNone, c.kind) << c.id;
    if (id) EXPECT_EQ(id->number, c.number) << c.id;
  }
}

TEST(MatchWindowByHint, PrefersTheIdThenTheLabel) {
  const std::vector<WindowEntry> windows = {window(1, "Deck", "Impress"), window(2, "Same", "Same"),
                                            window(3, "", "OnlyApp")};
  // The found index wins even though the hint names the window at index 0.
  EXPECT_EQ(match_window_by_hint(true, 2, windows, "Impress: Deck"), 2u);
  // A label is "app: title", but shrinks to a single name when both are equal or the title is
  // empty. The bare title "Deck" is therefore no label and matches nothing.
  EXPECT_EQ(match_window_by_hint(false, 0, windows, "Impress: Deck"), 0u);
  EXPECT_EQ(match_window_by_hint(false, 0, windows, "Same"), 1u);
  EXPECT_EQ(match_window_by_hint(false, 0, windows, "OnlyApp"), 2u);
  EXPECT_EQ(match_window_by_hint(false, 0, windows, "Deck"), std::nullopt);
  EXPECT_EQ(match_window_by_hint(false, 0, {window(4, "", "")}, ""), std::nullopt);  // an empty hint finds nothing
}

TEST_F(ScreenSources, ListsUncoveredDisplaysThenOtherProgramsWindows) {
  // 3840 / 2.0 gives 1920, the x of display 11, so that display must drop out. Comparing the
  // physical 3840 directly would hide none of them.
  cover({{3840, 0, 2.0}});  // the projector on a scaled display whose logical position is (1920, 0)
  shell::InvokeResponse answer = harness_.call("screen_sources");
  ASSERT_EQ(answer.kind, shell::InvokeResponse::Kind::kJson) << answer.error;
  const shell::Json want = shell::Json::parse(R"([
    {"id":"display:10","kind":"display","name":"left","detail":"1920 \u00d7 1080"},
    {"id":"display:12","kind":"display","name":"Display 3","detail":"1920 \u00d7 1080"},
    {"id":"window:70","kind":"window","name":"Slides","detail":"Impress"},
    {"id":"window:76","kind":"window","name":"Notes","detail":"Notes"}])");
  EXPECT_EQ(answer.json, want);
  EXPECT_EQ(answer.json[0].begin().key(), "id");  // keys in the answer's order
}

TEST_F(ScreenSources, FramesAreJpegAndErrorsNameTheProblem) {
  cover({{1920, 0, 1.0}});
  // Sequences start at 1, so a seen value of 0 accepts whatever picture exists and waits just for
  // the first one.
  auto first = screen_capture_start(harness_.app(), "display:10", "", 0);
  ASSERT_TRUE(first.ok()) << first.message();
  const std::uint64_t seq = frame_jpeg::frame_answer_sequence(*first);
  EXPECT_GE(seq, 1u);
  ASSERT_GT(first->size(), 10u);
  // The answer starts with eight bytes of sequence number; the JPEG follows, and FF D8 is the
  // marker every JPEG begins with.
  EXPECT_EQ((*first)[8], 0xFF);
  EXPECT_EQ((*first)[9], 0xD8);
  // Handing back the number just received makes the call wait for a later picture.
  auto next = screen_capture_start(harness_.app(), "display:10", "", seq);
  ASSERT_TRUE(next.ok());
  EXPECT_GT(frame_jpeg::frame_answer_sequence(*next), seq);

  // Through the command: a raw body.
  shell::InvokeResponse command = harness_.call("screen_frame", {{"source", "display:+10"}, {"hint", ""}, {"seen", 0}});
  EXPECT_EQ(command.kind, shell::InvokeResponse::Kind::kBytes) << command.error;

  struct Case {
    const char* id;
    std::string_view error;
  };
  // Window 71 exists but belongs to this process, so it is answered like a closed one. An empty
  // error marks a row that must succeed.
  const Case cases[] = {{"display:11", kOutputShowing}, {"display:99", kDisplayGone}, {"window:71", kWindowGone},
                        {"Display:10", kUnknownSource}, {"display10", kUnknownSource}, {"", kUnknownSource},
                        {"display:13", ""}};  // no position read: still captured
  for (const Case& c : cases) {
    auto r = screen_capture_start(harness_.app(), c.id, "", 0);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.id << ": " << r.message();
    } else {
      ASSERT_FALSE(r.ok()) << c.id;
      EXPECT_EQ(r.message(), c.error) << c.id;
    }
  }
}

TEST_F(ScreenSources, AClosedWindowIsFoundAgainByItsLabel) {
  // No window has id 999, so the label leads to window 70. Without a hint, the same kind of id
  // ends in an error.
  auto r = screen_capture_start(harness_.app(), "window:999", "Impress: Slides", 0);
  EXPECT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(screen_capture_start(harness_.app(), "window:998", "", 0).message(), kWindowGone);
}

TEST_F(ScreenSources, AReaderWithTheNewestPictureWaitsThenGetsEightBytes) {
  auto first = screen_capture_start(harness_.app(), "window:70", "", 0);
  ASSERT_TRUE(first.ok());
  {
    std::lock_guard lock(screen_->mutex);
    screen_->hold_captures = true;
  }
  // Let a pass that was under way post, so the sequence stands still from here.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Seen 0 returns the last posted picture at once, even with the gate shut, and so yields the
  // number to wait on.
  auto latest = screen_capture_start(harness_.app(), "window:70", "", 0);
  const std::uint64_t seq = frame_jpeg::frame_answer_sequence(*latest);
  const Clock::time_point start = Clock::now();
  // Nothing newer can arrive, so this call uses up the whole reader wait. The result is still a
  // success: the sequence number alone, with no picture behind it.
  auto waited = screen_capture_start(harness_.app(), "window:70", "", seq);
  const auto took = Clock::now() - start;
  {
    // The gate opens before the assertions, because a failing ASSERT returns early and would leave
    // the capture thread blocked for good.
    std::lock_guard lock(screen_->mutex);
    screen_->hold_captures = false;
  }
  screen_->opened.notify_all();
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(waited->size(), 8u);
  EXPECT_EQ(frame_jpeg::frame_answer_sequence(*waited), seq);
  EXPECT_GE(took, kReaderWait);
}

TEST_F(ScreenSources, CaptureEndsThreeSecondsAfterTheLastRequest) {
  ASSERT_TRUE(screen_capture_start(harness_.app(), "window:76", "", 0).ok());
  EXPECT_TRUE(has_screen_session("window:76"));
  // 2.5 s after the request the session must still be there.
  std::this_thread::sleep_for(kIdleEnd - std::chrono::milliseconds(500));
  EXPECT_TRUE(has_screen_session("window:76"));
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
  // Asking whether a session exists must not count as a request, or this polling would keep it
  // alive. The extra three seconds leave room for a pass that is still finishing.
  while (has_screen_session("window:76") && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(has_screen_session("window:76"));
  // A new session counts from 1 again.
  auto again = screen_capture_start(harness_.app(), "window:76", "", 1000);
  ASSERT_TRUE(again.ok());
  // The old number 1000 must not make the reader wait for picture 1001. Had it waited the full 1.5
  // s at one picture per 66 ms, the number would be above 20.
  EXPECT_EQ(frame_jpeg::frame_answer_sequence(*again), 1u);
}

}  // namespace
}  // namespace lumenark::screen
