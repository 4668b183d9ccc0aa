/*
 * Drives the full-screen toggle, the questions about open outputs, and the JSON answers of the
 * matching commands against an in-memory world of displays and windows. Each test builds its own
 * OutputsWorld, brings windows into a state through the real opening functions or by setting them
 * directly, then compares the recorded window operations or the dumped JSON. Work that has to wait
 * for the settle delay lands in the world's follow-up queue, where a test can read the delays
 * before running it. Clearing the operation log just before the step under test keeps the setup
 * out of the comparison.
 */
#include "app/outputs/fullscreen.h"

#include <gtest/gtest.h>

#include "app/outputs/commands.h"
#include "app/outputs/placement.h"
#include "app/outputs/system_info.h"
#include "app/outputs/testing/outputs_fixture.h"

namespace lumenark::outputs {
namespace {

using shell::testing::make_display;
using testing::OutputsWorld;
using Ops = std::vector<std::string>;

// The displays stand side by side: First spans x 0 to 1919 and Second starts at x 1920, so a
// window placed at x 2000 counts as being on Second.
const shell::DisplayDescription kFirst = make_display("First", 0, 0, 1920, 1080);
const shell::DisplayDescription kSecond = make_display("Second", 1920, 0, 2560, 1440);

TEST(ToggleOutputFullscreen, FloatingStageCoversItsDisplayAndComesBack) {
  OutputsWorld world({kFirst, kSecond});
  ASSERT_TRUE(open_floating_output(world.app(), "stage", world.follow_ups()).ok());
  // Putting the window on Second proves that the toggle asks the window where it is. Had it taken
  // the first display, the expected position would be 0,0 instead of 1920,0.
  world.put_floating_on("stage", kSecond);
  world.clear_ops();
  shell::WindowPtr stage = world.app().get_window("stage");

  auto covering = toggle_output_fullscreen(world.app(), *stage, world.follow_ups());
  ASSERT_TRUE(covering.ok());
  EXPECT_TRUE(*covering);
  EXPECT_EQ(world.ops("stage"), (Ops{"set_decorations[false]", "set_position_physical[1920,0]",
                                     "set_size_physical[2560,1440]", "show", "unminimize", "set_fullscreen[true]"}));
  world.clear_ops();

  // The window now answers that it is full screen, so this call goes the other way. Only the
  // switch out of full screen happens at once; decorations, size and centring wait in the
  // follow-up queue until run_all.
  covering = toggle_output_fullscreen(world.app(), *stage, world.follow_ups());
  ASSERT_TRUE(covering.ok());
  EXPECT_FALSE(*covering);
  EXPECT_EQ(world.ops("stage"), Ops{"set_fullscreen[false]"});
  EXPECT_EQ(world.follow_ups().delays(), std::vector<std::chrono::nanoseconds>{kSettleDelay});
  world.follow_ups().run_all();
  EXPECT_EQ(world.ops("stage"), (Ops{"set_fullscreen[false]", "set_decorations[true]", "set_size_logical[1280.0,720.0]",
                                     "center", "show", "unminimize"}));
}

// The label main is no output label, so there is no floating layout to go back to. Leaving full
// screen is the whole job and nothing is queued, whereas covering works for main just as for an
// output.
TEST(ToggleOutputFullscreen, NonOutputOnlyLeavesFullScreen) {
  OutputsWorld world({kFirst, kSecond});
  world.put_fullscreen_on("main", kFirst);
  world.clear_ops();
  shell::WindowPtr main = world.app().get_window("main");
  auto covering = toggle_output_fullscreen(world.app(), *main, world.follow_ups());
  ASSERT_TRUE(covering.ok());
  EXPECT_FALSE(*covering);
  EXPECT_EQ(world.ops("main"), Ops{"set_fullscreen[false]"});
  EXPECT_TRUE(world.follow_ups().delays().empty());
  world.clear_ops();
  covering = toggle_output_fullscreen(world.app(), *main, world.follow_ups());
  ASSERT_TRUE(covering.ok());
  EXPECT_TRUE(*covering);
  EXPECT_EQ(world.ops("main"), (Ops{"set_decorations[false]", "set_position_physical[0,0]", "set_size_physical[1920,1080]",
                                    "show", "unminimize", "set_fullscreen[true]"}));
}

TEST(ToggleOutputFullscreen, RefusedWithoutADisplay) {
  OutputsWorld world({kFirst});
  ASSERT_TRUE(open_floating_output(world.app(), "musician", world.follow_ups()).ok());
  // The only display spans 0,0 to 1919,1079, so a window at -9000,-9000 is on none. The display
  // query still succeeds, with an empty answer, and that gives the fixed message.
  world.shell().update_window("musician", [](auto& s) { s.rect.position = {-9000, -9000}; });
  world.clear_ops();
  shell::WindowPtr musician = world.app().get_window("musician");
  auto covering = toggle_output_fullscreen(world.app(), *musician, world.follow_ups());
  ASSERT_FALSE(covering.ok());
  EXPECT_EQ(covering.message(), "This window isn't on a display");
  // Here the query itself fails, and the shell's message must come through unchanged.
  world.shell().fail("musician", "current_display", "display query failed");
  covering = toggle_output_fullscreen(world.app(), *musician, world.follow_ups());
  ASSERT_FALSE(covering.ok());
  EXPECT_EQ(covering.message(), "display query failed");
  // Both refusals come before the first window operation, so a refused toggle leaves the frame and
  // position as they were.
  EXPECT_EQ(world.ops("musician"), Ops{});
}

TEST(OpenOutputs, PlacesInLabelOrder) {
  auto unnamed = make_display("", 1920, 0, 1920, 1080);
  // Without a name there is nothing to report as the place, which is what brings out the "External
  // display" wording.
  unnamed.name.reset();
  OutputsWorld world({kFirst, unnamed});
  EXPECT_EQ(cmd_open_outputs(world.app())->dump(), "[]");  // only main

  for (const char* label : {"stage-2", "projector"}) ASSERT_TRUE(open_floating_output(world.app(), label).ok());
  world.put_fullscreen_on("stage-2", unnamed);
  EXPECT_EQ(cmd_open_outputs(world.app())->dump(),
            R"([{"label":"projector","place":"floating"},{"label":"stage-2","place":"External display"}])");

  world.put_fullscreen_on("projector", kFirst);
  for (const char* label : {"stage-6", "stage", "musician", "broadcast", "stage-3"}) {
    ASSERT_TRUE(open_floating_output(world.app(), label).ok());
  }
  std::vector<std::string> labels;
  for (const auto& output : open_outputs(world.app())) labels.push_back(output.label + "=" + output.place);
  // The windows were opened in another order, so this pins the sorting. A shorter label comes
  // before a longer one that starts with it: stage, then stage-2.
  EXPECT_EQ(labels, (std::vector<std::string>{"broadcast=floating", "musician=floating", "projector=First",
                                              "stage=floating", "stage-2=External display", "stage-3=floating",
                                              "stage-6=floating"}));
  // A covering window that cannot tell its display is still somewhere external.
  world.shell().fail("projector", "current_display", "gone");
  EXPECT_EQ(output_place(world.app(), "projector"), (OpenOutput{"projector", "External display"}));
  EXPECT_EQ(output_place(world.app(), "browser"), std::nullopt);
}

TEST(OutputQueries, ProjectorFillsTitlebar) {
  OutputsWorld world({kFirst});
  EXPECT_EQ(cmd_is_projector_open(world.app())->dump(), "false");
  ASSERT_TRUE(open_floating_output(world.app(), "projector").ok());
  // Hidden and minimised still counts as open; the projector question is about existence, not
  // visibility.
  world.shell().update_window("projector", [](auto& s) {
    s.visible = false;
    s.minimized = true;
  });
  EXPECT_TRUE(projector_window_exists(world.app()));
  shell::WindowPtr projector = world.app().get_window("projector");
  EXPECT_FALSE(window_fills_display(*projector));

  // Full screen made by anyone counts.
  world.shell().update_window("main", [](auto& s) { s.fullscreen = true; });
  EXPECT_EQ(cmd_output_fills_display(*world.app().get_window("main"))->dump(), "true");

  world.clear_ops();
  EXPECT_EQ(cmd_set_titlebar_shown(world.app(), "projector", true)->dump(), "null");
  EXPECT_EQ(cmd_set_titlebar_shown(world.app(), "nothing", false)->dump(), "null");
  // The whole log is checked, not one label's, so neither the open projector nor the unknown label
  // may cause an operation on any window.
  EXPECT_TRUE(world.shell().ops().empty());

  world.shell().user_close("projector");
  EXPECT_FALSE(projector_window_exists(world.app()));
  // The main window was made full screen above, so the false answer below can only come from the
  // failed query.
  world.shell().fail("*", "is_fullscreen", "gone");
  EXPECT_FALSE(window_fills_display(*world.app().get_window("main")));
}

TEST(AvailableMonitors, FromTheShell) {
  OutputsWorld world({kFirst, kSecond});
  // At x 2000 the main window is on Second, which separates the two flags: is_primary stays with
  // First while is_current_main moves to Second.
  world.shell().update_window("main", [](auto& s) { s.rect.position = {2000, 0}; });
  EXPECT_EQ(cmd_get_available_monitors(world.app())->dump(),
            R"([{"id":0,"name":"First","is_primary":true,"is_current_main":false,"width":1920,"height":1080,"x":0,)"
            R"("y":0,"scale_factor":1.0},{"id":1,"name":"Second","is_primary":false,"is_current_main":true,)"
            R"("width":2560,"height":1440,"x":1920,"y":0,"scale_factor":1.0}])");
  world.shell().fail("main", "current_display", "gone");
  auto infos = available_monitors_info(world.app());
  ASSERT_TRUE(infos.ok());
  EXPECT_TRUE((*infos)[0].is_current_main);  // unknown: follows is_primary
  // Failing to list the displays is reported, unlike the failed current-display query above, which
  // only changes how is_current_main is filled in.
  world.shell().fail_displays("no displays to list");
  auto failed = cmd_get_available_monitors(world.app());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "no displays to list");
}

}  // namespace
}  // namespace lumenark::outputs
