// The NDI source commands on a computer without the runtime.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/testing/command_harness.h"
#include "camera/live_frame.h"
#include "ndi_in/ndi_source_commands.h"

namespace lumenark::ndi_in {
namespace {

using shell::InvokeResponse;
using shell::Json;

TEST(NdiSourceCommandsWithoutRuntime, AnswerAsTheFrontEndExpects) {
  // The runtime's paths are handed over once per process, at the first command, so the variable
  // has to be gone before the harness is used; a directory left in it could lead the commands to a
  // runtime.
  unsetenv("NDI_RUNTIME_DIR_V6");
  app::testing::CommandHarness harness(register_ndi_source_commands);
  struct Case {
    const char* command;
    Json args;
    InvokeResponse::Kind kind;
    Json json;
    std::string error;
  };
  // Without a runtime the two camera commands answer the JSON value false instead of an error, and
  // of the error rows only ndi_frame swaps the bare "missing" for a full sentence.
  const std::vector<Case> cases{
      {"ndi_sources", Json::object(), InvokeResponse::Kind::kError, nullptr, "missing"},
      {"ndi_frame", {{"name", "Cam"}, {"seen", 0}}, InvokeResponse::Kind::kError, nullptr,
       "The NDI runtime isn't installed on this computer"},
      {"ndi_audio", {{"name", "Cam"}}, InvokeResponse::Kind::kError, nullptr, "missing"},
      {"ndi_ptz_status", {{"name", "Cam"}}, InvokeResponse::Kind::kJson, false, ""},
      {"ndi_ptz", {{"name", "Cam"}, {"order", {{"kind", "zoom"}, {"speed", 1}}}}, InvokeResponse::Kind::kJson, false, ""},
  };
  for (const Case& c : cases) {
    InvokeResponse answer = harness.call(c.command, c.args);
    EXPECT_EQ(answer.kind, c.kind) << c.command;
    EXPECT_EQ(answer.error, c.error) << c.command;
    // The error rows hold a null json just to fill the field, so it is not compared.
    if (c.kind == InvokeResponse::Kind::kJson) {
      EXPECT_EQ(answer.json, c.json) << c.command;
    }
  }
  // This route bypasses the command table, yet must fail with the same sentence as ndi_frame.
  Result<std::vector<std::uint8_t>> live = camera::resolve_live_frame(harness.app(), {"camera:ndi:Cam", 0, ""});
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.message(), "The NDI runtime isn't installed on this computer");
}

}  // namespace
}  // namespace lumenark::ndi_in
