// The NDI output's commands on a computer without the runtime.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/testing/command_harness.h"
#include "ndi/ndi_commands.h"
#include "ndi/ndi_sender.h"
#include "program/program_feed.h"
#include "program/testing/test_capture.h"

namespace lumenark::ndi {
namespace {

using shell::Json;

// The refusal is an ordinary JSON answer with "missing" set, not a command error, and it leaves no
// sender behind: the last status equals the first.
TEST(NdiSenderWithoutRuntime, RefusesToStartAndReportsTheRuntimeUnavailable) {
  // Leaves only the two fixed candidates, so the test needs a computer where neither of them leads
  // to a runtime.
  unsetenv(kRuntimeEnvVar);
  program::testing::ScopedTestCapture capture;
  app::testing::CommandHarness harness(register_ndi_commands);
  const Json idle = Json::parse(R"({"available":false,"running":false})");
  EXPECT_EQ(harness.call("ndi_status").json, idle);
  EXPECT_EQ(harness.call("ndi_stop").json, idle);
  shell::InvokeResponse started = harness.call("ndi_start", {{"label", "broadcast"}, {"name", "Main"}});
  ASSERT_EQ(started.kind, shell::InvokeResponse::Kind::kJson);
  EXPECT_EQ(started.json.dump(), R"({"error":"The NDI runtime isn't installed on this computer","missing":true,"running":false})");
  // ndi_start refuses before it acquires the feed or counts a thread, so all three stay at zero.
  EXPECT_EQ(program::program_feed_consumers(), 0u);
  EXPECT_EQ(capture.captures_started(), 0u);
  EXPECT_EQ(ndi_sender_threads_running(), 0u);
  EXPECT_EQ(harness.call("ndi_status").json, idle);
}

}  // namespace
}  // namespace lumenark::ndi
