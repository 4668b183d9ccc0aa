/*
 * Checks the two ways of opening an output, floating or covering a display, by comparing the exact
 * order of recorded window operations. The cases differ in the window's starting state: missing,
 * floating, covering the target display, covering another one, or unable to answer queries. Where
 * full screen has to end first, a test looks at the operations and the queued delay, then runs the
 * queue and looks again. The failure cases separate errors that are reported, an unknown label or
 * a failed build, from window operations whose failure is dropped.
 */
#include "app/outputs/placement.h"

#include <gtest/gtest.h>

#include "app/outputs/testing/outputs_fixture.h"

namespace lumenark::outputs {
namespace {

using shell::testing::make_display;
using testing::OutputsWorld;
using Ops = std::vector<std::string>;

// The two displays differ in size as well as position, so a window that was moved but not resized
// would fail the rectangle checks.
const shell::DisplayDescription kLeft = make_display("Left", 0, 0, 1920, 1080);
const shell::DisplayDescription kRight = make_display("Right", 1920, 0, 2560, 1440);

// The size is the default of the stage and projector outputs. It would not fit the musician
// output, whose default is 1024 by 768.
const Ops kBackToFloating = {"set_decorations[true]", "set_size_logical[1280.0,720.0]", "center", "show", "unminimize"};

TEST(OpenFloatingOutput, BuildsADecoratedResizableWindow) {
  OutputsWorld world({kLeft});
  ASSERT_TRUE(open_floating_output(world.app(), "musician", world.follow_ups()).ok());
  EXPECT_EQ(world.ops("musician"), Ops{"build_window"});
  auto state = world.shell().window_state("musician");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->window_spec.url, "/?mode=musician");
  EXPECT_EQ(state->window_spec.title, "Lumenark - Musician Chords");
  EXPECT_EQ(state->window_spec.width, 1024);
  EXPECT_EQ(state->window_spec.height, 768);
  EXPECT_EQ(state->window_spec.min_width, 480);
  EXPECT_EQ(state->window_spec.min_height, 270);
  EXPECT_TRUE(state->window_spec.resizable);
  EXPECT_TRUE(state->window_spec.decorations);
  // The opening never sets this field; a floating window relies on the default being visible.
  EXPECT_TRUE(state->window_spec.visible);
  EXPECT_FALSE(state->window_spec.devtools);
  EXPECT_EQ(world.ops("main"), Ops{"build_window"});  // a floating output does not hand the focus back
}

TEST(OpenFloatingOutput, ReopensAFloatingWindowAtOnce) {
  OutputsWorld world({kLeft});
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  // Minimised beforehand so that the unminimize at the end of the list has a visible effect in the
  // state checked below.
  world.shell().update_window("stage", [](auto& s) { s.minimized = true; });
  world.clear_ops();
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  // There is no set_fullscreen in the list: the window was not full screen, so the placement ran
  // directly and nothing was queued.
  EXPECT_EQ(world.ops("stage"), kBackToFloating);
  EXPECT_TRUE(world.follow_ups().delays().empty());
  auto state = world.shell().window_state("stage");
  EXPECT_FALSE(state->minimized);
  EXPECT_EQ(state->title, "Lumenark - Stage Display");  // keeps its page and title
}

TEST(OpenFloatingOutput, LeavesFullScreenThenWaitsTheSettleDelay) {
  OutputsWorld world({kLeft, kRight});
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  world.put_fullscreen_on("stage", kRight);
  world.clear_ops();
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  EXPECT_EQ(world.ops("stage"), Ops{"set_fullscreen[false]"});
  // The delay is written out as 900 ms instead of kSettleDelay, so changing the constant makes
  // this test fail.
  EXPECT_EQ(world.follow_ups().delays(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(900)});
  world.follow_ups().run_all();
  Ops expected = {"set_fullscreen[false]"};
  expected.insert(expected.end(), kBackToFloating.begin(), kBackToFloating.end());
  EXPECT_EQ(world.ops("stage"), expected);
}

TEST(OpenFloatingOutput, WindowClosedDuringTheSettleDelay) {
  OutputsWorld world({kLeft, kRight});
  ASSERT_TRUE(open_floating_output(world.app(), "projector", world.follow_ups()).ok());
  world.put_fullscreen_on("projector", kRight);
  // This second opening finds the window full screen and queues its placement. The window is then
  // closed before the queue runs.
  ASSERT_TRUE(open_floating_output(world.app(), "projector", world.follow_ups()).ok());
  world.clear_ops();
  world.shell().user_close("projector");
  world.follow_ups().run_all();
  // The queued work still runs, but on a closed window it leaves no operation in the log and does
  // not bring the window back.
  EXPECT_EQ(world.ops("projector"), Ops{});
  EXPECT_EQ(world.app().get_window("projector"), nullptr);
}

TEST(OpenFloatingOutput, Refusals) {
  OutputsWorld world({kLeft});
  for (const char* label : {"stage-7", "stage-1", "stage-", "stage--2", "Stage", "stage-2x", "browser"}) {
    Status opened = open_floating_output(world.app(), label, world.follow_ups());
    ASSERT_FALSE(opened.ok()) << label;
    EXPECT_EQ(opened.message(), std::string("Unknown output: ") + label);
    // Not even a build attempt is recorded: the label is looked up before any window is touched.
    EXPECT_EQ(world.ops(label), Ops{}) << label;
  }
  // The label is valid this time, so the opening gets as far as the build and the shell's reason
  // is appended to the message.
  world.shell().fail("stage", "build_window", "no room");
  Status opened = open_floating_output(world.app(), "stage", world.follow_ups());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message(), "Failed to create stage window: no room");
}

// The label also names the window, so "stage-03" is a window of its own even though its title says
// 3.
TEST(OpenFloatingOutput, ExtraStageLabelGoesIntoThePageAsWritten) {
  OutputsWorld world({kLeft});
  ASSERT_TRUE(open_floating_output(world.app(), "stage-03", world.follow_ups()).ok());
  auto state = world.shell().window_state("stage-03");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->window_spec.url, "/?mode=stage&screen=stage-03");
  EXPECT_EQ(state->window_spec.title, "Lumenark - Stage Display 3");
}

TEST(OpenOutputOnDisplay, NewWindowIsPlacedWhileHiddenThenShown) {
  OutputsWorld world({kLeft, kRight});
  world.clear_ops();
  ASSERT_TRUE(open_output_on_display(world.app(), "projector", "/?mode=projector", "Lumenark - Audience", kRight,
                                     world.follow_ups())
                  .ok());
  // The window is built hidden and gets its position and size before show, so it does not appear
  // first in some other place.
  EXPECT_EQ(world.ops("projector"), (Ops{"build_window", "set_position_physical[1920,0]",
                                         "set_size_physical[2560,1440]", "show", "unminimize", "set_fullscreen[true]"}));
  auto state = world.shell().window_state("projector");
  EXPECT_FALSE(state->window_spec.visible);
  EXPECT_FALSE(state->window_spec.decorations);
  EXPECT_FALSE(state->window_spec.devtools);
  // No size is given at the build. The logical default would be pointless here, as the display's
  // physical size is applied straight afterwards.
  EXPECT_FALSE(state->window_spec.width.has_value());
  EXPECT_FALSE(state->window_spec.min_width.has_value());
  EXPECT_EQ(state->rect, (shell::PhysicalRect{{1920, 0}, {2560, 1440}}));
  EXPECT_TRUE(state->fullscreen);
  EXPECT_EQ(world.ops("main"), Ops{"set_focus"});
}

TEST(OpenOutputOnDisplay, AlreadyCoveringThatDisplayIsNotMoved) {
  OutputsWorld world({kLeft, kRight});
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  world.put_fullscreen_on("stage", kRight);
  world.clear_ops();
  // The title "t" has no effect, because the address and title are used only when a window has to
  // be built.
  ASSERT_TRUE(open_output_on_display(world.app(), "stage", "/?mode=stage", "t", kRight, world.follow_ups()).ok());
  // The window is already in place, so position and size are left out and full screen is never
  // switched off. Switching it on again covers the case of a window that stands on the display
  // without being full screen.
  EXPECT_EQ(world.ops("stage"), (Ops{"set_decorations[false]", "show", "unminimize", "set_fullscreen[true]"}));
  EXPECT_TRUE(world.follow_ups().delays().empty());
  EXPECT_EQ(world.ops("main"), Ops{"set_focus"});
}

TEST(OpenOutputOnDisplay, CoveringAnotherDisplayMovesAfterTheSettleDelay) {
  OutputsWorld world({kLeft, kRight});
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  // Covering the wrong display is the one case that needs all the steps: full screen off, the
  // wait, the move, full screen on.
  world.put_fullscreen_on("stage", kLeft);
  world.clear_ops();
  ASSERT_TRUE(open_output_on_display(world.app(), "stage", "/?mode=stage", "t", kRight, world.follow_ups()).ok());
  // Only the first half is done when the opening returns, and it already answers success. The move
  // to Right is still in the queue.
  EXPECT_EQ(world.ops("stage"), (Ops{"set_decorations[false]", "set_fullscreen[false]"}));
  EXPECT_EQ(world.ops("main"), Ops{"set_focus"});  // the focus goes back before the move
  EXPECT_EQ(world.follow_ups().delays(), std::vector<std::chrono::nanoseconds>{kSettleDelay});
  world.follow_ups().run_all();
  EXPECT_EQ(world.ops("stage"), (Ops{"set_decorations[false]", "set_fullscreen[false]", "set_position_physical[1920,0]",
                                     "set_size_physical[2560,1440]", "show", "unminimize", "set_fullscreen[true]"}));
  EXPECT_EQ(world.shell().window_state("stage")->rect, (shell::PhysicalRect{{1920, 0}, {2560, 1440}}));
}

// A floating window has no full screen to leave, so the move to Right needs no delay even though
// the window starts elsewhere.
TEST(OpenOutputOnDisplay, FloatingWindowMovesAtOnce) {
  OutputsWorld world({kLeft, kRight});
  ASSERT_TRUE(open_floating_output(world.app(), "broadcast", world.follow_ups()).ok());
  world.clear_ops();
  ASSERT_TRUE(open_output_on_display(world.app(), "broadcast", "/?mode=broadcast", "t", kRight, world.follow_ups()).ok());
  EXPECT_EQ(world.ops("broadcast"), (Ops{"set_decorations[false]", "set_position_physical[1920,0]",
                                         "set_size_physical[2560,1440]", "show", "unminimize", "set_fullscreen[true]"}));
  EXPECT_TRUE(world.follow_ups().delays().empty());
}

TEST(OpenOutputOnDisplay, FailedQueriesAndOperationsAreNotTheOpeningsFailure) {
  OutputsWorld world({kLeft, kRight});
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  world.put_fullscreen_on("stage", kRight);
  // The window really does cover Right, but neither query can say so. The "*" entry also makes the
  // final focus call fail, and the opening must succeed all the same.
  world.shell().fail("stage", "current_display", "gone");
  world.shell().fail("stage", "is_fullscreen", "gone");
  world.shell().fail("*", "set_focus", "gone");
  world.clear_ops();
  ASSERT_TRUE(open_output_on_display(world.app(), "stage", "/?mode=stage", "t", kRight, world.follow_ups()).ok());
  // Not known to be on that display and not known to be full screen: moved at once.
  EXPECT_EQ(world.ops("stage"), (Ops{"set_decorations[false]", "set_position_physical[1920,0]",
                                     "set_size_physical[2560,1440]", "show", "unminimize", "set_fullscreen[true]"}));
}

TEST(OpenOutputOnDisplay, BuildFailureFocusesNothing) {
  OutputsWorld world({kLeft, kRight});
  world.shell().fail("projector", "build_window", "no room");
  world.clear_ops();
  Status opened = open_output_on_display(world.app(), "projector", "/?mode=projector", "t", kRight, world.follow_ups());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message(), "Failed to create projector window on external display: no room");
  // The failed attempt itself is in the log. Nothing follows it, so neither placing nor showing is
  // tried without a window.
  EXPECT_EQ(world.ops("projector"), Ops{"build_window"});
  EXPECT_EQ(world.ops("main"), Ops{});
}

TEST(UncoverDisplay, DelayOnlyWhenFullScreen) {
  OutputsWorld world({kLeft});
  shell::WindowPtr main = world.app().get_window("main");
  // The main window is not full screen yet, so there is nothing to switch off and no reason to
  // wait.
  EXPECT_EQ(uncover_display(*main), std::chrono::nanoseconds::zero());
  world.put_fullscreen_on("main", kLeft);
  EXPECT_TRUE(is_covering_display(*main));
  EXPECT_EQ(uncover_display(*main), kSettleDelay);
  world.shell().settle();
  EXPECT_FALSE(is_covering_display(*main));
  // From here the query fails although the window is made full screen again. Both functions then
  // treat it as not covering, so a caller would place it without a delay.
  world.shell().fail("main", "is_fullscreen", "gone");
  world.put_fullscreen_on("main", kLeft);
  EXPECT_FALSE(is_covering_display(*main));
  EXPECT_EQ(uncover_display(*main), std::chrono::nanoseconds::zero());
}

}  // namespace
}  // namespace lumenark::outputs
