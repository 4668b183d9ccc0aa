/*
 * Checks which place an output gets when it is opened: a free display, a display asked for by
 * index, or a floating window. The open helper turns a result into one string and cover prepares
 * outputs that already hold a display, so most cases read as a short sequence of openings and
 * answers. Further tests follow the projector pushing other outputs off its display, an output
 * being closed in the middle of an opening, closing by label, and the lookups that tell which
 * displays are taken. Windows and displays live in an OutputsWorld, and delayed placement waits in
 * its follow-up queue until a test runs it.
 */
#include <gtest/gtest.h>

#include "app/outputs/commands.h"
#include "app/outputs/display_choice.h"
#include "app/outputs/placement.h"
#include "app/outputs/testing/outputs_fixture.h"

namespace lumenark::outputs {
namespace {

using shell::testing::make_display;
using testing::OutputsWorld;
using Ops = std::vector<std::string>;

// The three displays form one row starting at x 0, 1920 and 3840, and their list position is the
// index passed to open. Third alone has a scale other than 1, so a lookup that returned a default
// scale would show.
const shell::DisplayDescription kFirst = make_display("First", 0, 0, 1920, 1080);
const shell::DisplayDescription kSecond = make_display("Second", 1920, 0, 1920, 1080);
const shell::DisplayDescription kThird = make_display("Third", 3840, 0, 1280, 720, 1.5);

// Gives the place on success and "error: " plus the message on failure, so both outcomes can be
// compared as text. Follow-ups are not run here: an output that has to leave full screen first has
// only done that part when this returns.
std::string open(OutputsWorld& world, const std::string& label, std::optional<std::uint64_t> index = std::nullopt,
                 bool floating = false) {
  auto place = open_output_window(world.app(), label, index, floating, world.follow_ups());
  world.shell().settle();
  return place.ok() ? *place : "error: " + place.message();
}

// Opens `label` floating, then has the window manager make it cover `display`.
void cover(OutputsWorld& world, const std::string& label, const shell::DisplayDescription& display) {
  // A failed ASSERT returns from this helper only, not from the calling test. The window is opened
  // floating so that it exists; full screen is then set on it from outside, without queuing a
  // follow-up.
  ASSERT_TRUE(open_floating_output(world.app(), label, world.follow_ups()).ok());
  world.put_fullscreen_on(label, display);
}

// The only display holds the main window, so no output may cover it, not even the projector.
TEST(OpenOutputWindow, OneDisplayEverythingFloats) {
  OutputsWorld world({kFirst});
  for (const char* label : {"stage", "musician", "broadcast", "stage-4", "projector"}) {
    EXPECT_EQ(open(world, label), "floating") << label;
    EXPECT_FALSE(world.shell().window_state(label)->fullscreen) << label;
  }
}

TEST(OpenOutputWindow, TwoDisplaysProjectorThenStage) {
  OutputsWorld world({kFirst, kSecond});
  // The main window is on First, which leaves Second as the free display.
  EXPECT_EQ(open(world, "projector"), "Second");
  auto projector = world.shell().window_state("projector");
  EXPECT_TRUE(projector->fullscreen);
  EXPECT_EQ(projector->rect.position, kSecond.position);
  EXPECT_EQ(open(world, "stage"), "floating");

  // The projector's display and the main window's display are refused even when asked for.
  EXPECT_EQ(open(world, "stage", 1), "floating");
  EXPECT_EQ(open(world, "stage", 0), "floating");
  // Two displays have indexes 0 and 1. An index past the end gives a floating window, not an
  // error.
  EXPECT_EQ(open(world, "stage", 7), "floating");
  EXPECT_FALSE(world.shell().window_state("stage")->fullscreen);
}

TEST(OpenOutputWindow, ExplicitIndexMayShareAnotherOutputsDisplay) {
  OutputsWorld world({kFirst, kSecond});
  // Indexes count from zero, so 1 means Second.
  EXPECT_EQ(open(world, "musician", 1), "Second");
  EXPECT_EQ(open(world, "stage"), "floating");  // without an index the covered display is not free
  EXPECT_EQ(open(world, "stage", 1), "Second");
}

TEST(OpenOutputWindow, ThreeDisplaysProjectorFallbackDisplacesStage) {
  OutputsWorld world({kFirst, kSecond, kThird});
  cover(world, "stage", kSecond);
  // Stage holds Second and the main window holds First, so the projector takes the free Third and
  // nobody has to move.
  EXPECT_EQ(open(world, "projector"), "Third");
  ASSERT_TRUE(open_floating_output(world.app(), "projector", world.follow_ups()).ok());  // back to floating
  // Running the queue finishes the projector's return to floating before it is placed on First.
  // Left queued, that work would run at the later run_all and undo the covering checked there.
  world.follow_ups().run_all();
  world.put_floating_on("projector", kFirst);

  cover(world, "musician", kThird);
  cover(world, "broadcast", kSecond);
  world.clear_ops();
  // No display is free now: main is on First, stage and broadcast cover Second, musician covers
  // Third. The projector then falls back to Second.
  EXPECT_EQ(open(world, "projector"), "Second");
  // stage leaves the projector's display first; broadcast stays where it is.
  EXPECT_EQ(world.ops("stage"), Ops{"set_fullscreen[false]"});
  EXPECT_EQ(world.ops("broadcast"), Ops{});
  EXPECT_EQ(world.ops("musician"), Ops{});
  world.follow_ups().run_all();
  EXPECT_FALSE(world.shell().window_state("stage")->fullscreen);
  EXPECT_TRUE(world.shell().window_state("broadcast")->fullscreen);
  EXPECT_EQ(world.shell().window_state("projector")->rect.position, kSecond.position);
}

// An extra stage display and the musician output give way just like the main stage output, and
// both do so when they share the display.
TEST(OpenOutputWindow, ProjectorDisplacesExtraStageAndMusician) {
  OutputsWorld world({kFirst, kSecond});
  cover(world, "stage-2", kSecond);
  cover(world, "musician", kSecond);
  world.clear_ops();
  EXPECT_EQ(open(world, "projector"), "Second");
  EXPECT_EQ(world.ops("stage-2"), Ops{"set_fullscreen[false]"});
  EXPECT_EQ(world.ops("musician"), Ops{"set_fullscreen[false]"});
}

TEST(OpenOutputWindow, HiddenOrFloatingOutputsDoNotOccupy) {
  OutputsWorld world({kFirst, kSecond});
  cover(world, "stage", kSecond);
  // The window is still full screen but hidden. Such an output neither takes the display nor gets
  // an operation when the projector arrives.
  world.shell().update_window("stage", [](auto& s) { s.visible = false; });
  world.clear_ops();
  EXPECT_EQ(open(world, "projector"), "Second");
  EXPECT_EQ(world.ops("stage"), Ops{});  // not covering, so not pushed off

  OutputsWorld other({kFirst, kSecond});
  ASSERT_TRUE(open_floating_output(other.app(), "stage", other.follow_ups()).ok());
  // The floating stage stands on Second without covering it, so the display still counts as free
  // for the musician output.
  other.put_floating_on("stage", kSecond);
  EXPECT_EQ(open(other, "musician"), "Second");
}

TEST(OpenOutputWindow, FloatingWinsOverAnyIndex) {
  OutputsWorld world({kFirst, kSecond});
  // Index 1 would be granted to the projector here, so the floating answer shows that the flag is
  // looked at before the index.
  EXPECT_EQ(open(world, "projector", 1, true), "floating");
  EXPECT_EQ(open(world, "stage", std::nullopt, true), "floating");
}

TEST(OpenOutputWindow, PlacesAndRefusals) {
  auto unnamed = make_display("", 1920, 0, 1920, 1080);
  unnamed.name.reset();
  OutputsWorld world({kFirst, unnamed});
  EXPECT_EQ(open(world, "stage"), "External display");
  // The label is refused before a window is made: stage stops at 6, and the next check finds no
  // window stage-7.
  EXPECT_EQ(open(world, "stage-7"), "error: Unknown output: stage-7");
  EXPECT_EQ(world.shell().window_state("stage-7"), std::nullopt);

  // Choosing a display needs the list, so a listing failure becomes the error of the opening.
  world.shell().fail_displays("display server unreachable");
  EXPECT_EQ(open(world, "musician"), "error: display server unreachable");
  EXPECT_EQ(open(world, "musician", std::nullopt, true), "floating");  // floating asks for no displays
}

TEST(OpenOutputWindow, BuildFailureOnDisplay) {
  OutputsWorld world({kFirst, kSecond});
  world.shell().fail("projector", "build_window", "no room");
  world.clear_ops();
  EXPECT_EQ(open(world, "projector"), "error: Failed to create projector window on external display: no room");
  // The focus goes to main only after a successful opening, so a failed build leaves it with no
  // operation.
  EXPECT_EQ(world.ops("main"), Ops{});
}

// An App that closes one window behind the caller's back on its n-th lookup, as an operator closing
// it at that moment would.
class ClosingApp final : public shell::App {
 public:
  // Keeps references to the world and its app, so the world must outlive this object. Counting
  // starts at 1: with closing_lookup 3, two lookups find the window and the third closes it.
  ClosingApp(OutputsWorld& world, std::string label, int closing_lookup)
      : world_(world), inner_(world.app()), label_(std::move(label)), closing_lookup_(closing_lookup) {}
  Result<shell::WindowPtr> build_window(const shell::WindowSpec& window_spec) override {
    return inner_.build_window(window_spec);
  }
  shell::WindowPtr get_window(const std::string& label) override {
    // Closing comes before the inner lookup, so the n-th caller already gets the result of a
    // closed window. Lookups of other labels are not counted, and the equality test fires once,
    // which leaves later lookups alone.
    if (label == label_ && ++lookups_ == closing_lookup_) world_.shell().user_close(label);
    return inner_.get_window(label);
  }
  std::vector<shell::WindowPtr> windows() override { return inner_.windows(); }
  Result<std::vector<shell::DisplayDescription>> displays() override { return inner_.displays(); }
  Result<std::optional<shell::DisplayDescription>> primary_display() override { return inner_.primary_display(); }
  void emit(const std::string& e, const shell::Json& p) override { inner_.emit(e, p); }
  void emit_to(const std::string& w, const std::string& e, const shell::Json& p) override { inner_.emit_to(w, e, p); }
  void run_on_main(std::function<void()> work) override { inner_.run_on_main(std::move(work)); }
  bool on_main_thread() const override { return inner_.on_main_thread(); }
  void request_exit(int code) override { inner_.request_exit(code); }
  void request_restart() override { inner_.request_restart(); }
  shell::Runtime& runtime() override { return inner_.runtime(); }
  const shell::StateRegistry& states() const override { return inner_.states(); }
  const shell::Paths& paths() const override { return inner_.paths(); }
  const config::AppContext& context() const override { return inner_.context(); }

 private:
  OutputsWorld& world_;
  shell::App& inner_;
  std::string label_;
  int closing_lookup_;
  int lookups_ = 0;
};

TEST(OpenOutputWindow, FailedDisplacementLeavesTheProjectorClosed) {
  OutputsWorld world({kFirst, kSecond});
  cover(world, "stage", kSecond);
  world.shell().fail("stage", "build_window", "no room");
  // Lookups of stage: occupied list, displacement check, then the re-opening, which finds it gone
  // and tries to build it anew.
  ClosingApp app(world, "stage", 3);
  // The test depends on how many times stage is looked up. A change that adds or drops a lookup
  // moves the closing to another step, and the number 3 has to follow.
  auto place = open_output_window(app, "projector", std::nullopt, false, world.follow_ups());
  ASSERT_FALSE(place.ok());
  EXPECT_EQ(place.message(), "Failed to create stage window: no room");
  // Displacement comes before the projector is built, so its failure ends the opening with no
  // projector window and no operation on one.
  EXPECT_EQ(world.shell().window_state("projector"), std::nullopt);
  EXPECT_EQ(world.ops("projector"), Ops{});
}

TEST(CloseWindowByLabel, ClosesAnyLabelAndIgnoresMissingOnes) {
  OutputsWorld world({kFirst});
  ASSERT_TRUE(open_floating_output(world.app(), "projector", world.follow_ups()).ok());
  // Stage was never opened, and closing it still answers null like a real closing.
  EXPECT_EQ(cmd_close_output_window(world.app(), "stage")->dump(), "null");
  EXPECT_EQ(cmd_close_projector_window(world.app())->dump(), "null");
  world.shell().settle();
  EXPECT_EQ(world.shell().window_state("projector"), std::nullopt);
  // There is no check for output labels here: main closes the same way.
  EXPECT_EQ(cmd_close_output_window(world.app(), "main")->dump(), "null");
  world.shell().settle();
  EXPECT_EQ(world.shell().window_state("main"), std::nullopt);
}

TEST(OutputLookups, CoveringDisplayAndOrder) {
  OutputsWorld world({kFirst, kSecond, kThird});
  cover(world, "stage-2", kThird);
  cover(world, "broadcast", kSecond);
  ASSERT_TRUE(open_floating_output(world.app(), "projector", world.follow_ups()).ok());
  EXPECT_EQ(open_output_labels(world.app()), (std::vector<std::string>{"broadcast", "projector", "stage-2"}));
  auto entry = covering_display_entry(world.app(), "stage-2");
  ASSERT_TRUE(entry);
  // The entry pairs the display's position with its scale factor, here 3840,0 and 1.5.
  EXPECT_EQ(entry->first, kThird.position);
  EXPECT_EQ(entry->second, 1.5);
  EXPECT_EQ(covering_display_of(world.app(), "projector"), std::nullopt);  // floating
  EXPECT_EQ(covering_display_of(world.app(), "musician"), std::nullopt);   // not open
  world.shell().fail("broadcast", "current_display", "gone");
  EXPECT_EQ(covering_display_of(world.app(), "broadcast"), std::nullopt);
  // Each label drops out for its own reason: broadcast cannot tell its display, projector floats,
  // and stage-2, which does cover Third, is the label passed to be left out.
  EXPECT_EQ(occupied_display_positions(world.app(), open_output_labels(world.app()), "stage-2"),
            std::vector<shell::PhysicalPosition>{});

  // main's display, else the primary display, else none.
  EXPECT_EQ(main_window_display(world.app()), kFirst.position);
  world.shell().update_window("main", [](auto& s) { s.rect.position = {2000, 10}; });
  EXPECT_EQ(main_window_display(world.app()), kSecond.position);
  world.shell().user_close("main");
  // With main closed, the primary display decides. Index 2 makes Third the primary, and the step
  // after it removes the primary so that nothing is left to answer.
  world.shell().set_displays({kFirst, kSecond, kThird}, 2);
  EXPECT_EQ(main_window_display(world.app()), kThird.position);
  world.shell().set_displays({kFirst, kSecond, kThird}, std::nullopt);
  EXPECT_EQ(main_window_display(world.app()), std::nullopt);
}

}  // namespace
}  // namespace lumenark::outputs
