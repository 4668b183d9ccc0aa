/*
 * Checks that registration gives the expected names a body, and that calls made through the
 * dispatcher reach those bodies and come back as JSON or as an error. The second test is one
 * continuous scenario on two simulated displays, so its order matters: windows opened early are
 * queried, toggled and closed by later calls.
 */
#include "app/outputs/register.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/outputs/testing/outputs_fixture.h"

namespace lumenark::outputs {
namespace {

using shell::InvokeResponse;
using shell::testing::make_display;

TEST(OutputCommands, RegisterForTheirTableEntries) {
  app::CommandRegistry registry;
  ASSERT_TRUE(register_outputs_commands(registry).ok());
  for (const char* name : {"open_output_window", "close_output_window", "close_projector_window",
                           "output_fullscreen_toggle", "output_fills_display", "open_outputs", "is_projector_open",
                           "set_titlebar_shown", "get_available_monitors", "get_local_ip", "get_system_info",
                           "system_memory_gb"}) {
    EXPECT_TRUE(registry.has_body(name)) << name;
  }
}

TEST(OutputCommands, AnswerThroughTheDispatcher) {
  // A shell whose invoke handler is the program's dispatcher with these bodies.
  auto registry = std::make_shared<app::CommandRegistry>();
  ASSERT_TRUE(register_outputs_commands(*registry).ok());
  // Left has index 0 and is the primary; Right begins at x 1920, exactly where Left ends.
  testing::OutputsWorld world({make_display("Left", 0, 0, 1920, 1080), make_display("Right", 1920, 0, 1920, 1080)}, 0,
                             app::make_invoke_dispatch(registry));
  auto* shell = &world.shell();

  InvokeResponse placed = shell->call("open_output_window", {{"label", "projector"}});
  ASSERT_EQ(placed.kind, InvokeResponse::Kind::kJson) << placed.error;
  EXPECT_EQ(placed.json, "Right");
  // The argument key is monitorIndex, although the lambda's parameter is spelled monitor_index.
  // The answer is the word floating and not a display name, even though index 1 is Right.
  InvokeResponse floating = shell->call("open_output_window", {{"label", "stage"}, {"monitorIndex", 1}});
  EXPECT_EQ(floating.json, "floating");
  InvokeResponse unknown = shell->call("open_output_window", {{"label", "stage-7"}, {"floating", true}});
  ASSERT_EQ(unknown.kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(unknown.error, "Unknown output: stage-7");

  EXPECT_EQ(shell->call("is_projector_open").json, true);
  EXPECT_EQ(shell->call("output_fills_display", {}, "projector").json, true);
  InvokeResponse toggled = shell->call("output_fullscreen_toggle", {}, "stage");
  EXPECT_EQ(toggled.json, true);  // the floating stage covers the display it is on
  InvokeResponse info = shell->call("get_system_info");
  EXPECT_EQ(info.json["os"], "linux");
  // Memory size and addresses depend on the machine, so only the JSON type is checked; the address
  // list may be empty.
  EXPECT_EQ(shell->call("system_memory_gb").json.is_number_unsigned(), true);
  EXPECT_EQ(shell->call("get_local_ip").json.is_array(), true);
  EXPECT_EQ(shell->call("get_available_monitors").json.size(), 2u);
  // A command that succeeds with nothing to report answers JSON null.
  EXPECT_EQ(shell->call("close_projector_window").json, nullptr);
  // Settling comes between the close and the next query, which must see the projector gone.
  shell->settle();
  EXPECT_EQ(shell->call("is_projector_open").json, false);
}

}  // namespace
}  // namespace lumenark::outputs
