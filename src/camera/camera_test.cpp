#include "camera/live_frame.h"

#include <gtest/gtest.h>

#include "app/testing/command_harness.h"
#include "camera/camera_commands.h"
#include "screen/screen_sources.h"

namespace lumenark::camera {
namespace {

// Records what the resolver asks of the NDI side.
class RecordingNdi final : public NdiFrames {
 public:
  void runtime_once() override { ++once_calls; }
  Result<std::vector<std::uint8_t>> latest_frame(const std::string& name, std::uint64_t seen) override {
    names.push_back(name);
    return std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(seen));
  }
  int once_calls = 0;
  std::vector<std::string> names;
};

TEST(CameraCommands, AnswerTheirFixedAnswers) {
  app::testing::CommandHarness harness(register_camera_commands);
  ASSERT_TRUE(harness.registered().ok());
  EXPECT_EQ(harness.call("camera_access", {{"ask", false}}).json, shell::Json(true));
  EXPECT_EQ(harness.call("camera_sources").json, shell::Json::array());
  for (const char* id : {"usb-1", "ndi:Studio (Cam 1)"}) {
    EXPECT_EQ(harness.call("camera_frame", {{"id", id}, {"hint", ""}, {"seen", 3}}).error, kCamerasInWindow);
  }
  EXPECT_EQ(harness.call("camera_frame", {{"id", "x"}, {"seen", 3}}).error, "command camera_frame missing required key hint");
}

TEST(ResolveLiveFrame, PicksTheProducerByExactPrefix) {
  app::testing::CommandHarness harness(nullptr);
  auto resolve = [&](std::string ref) { return resolve_live_frame(harness.app(), {std::move(ref), 5, "hint"}); };

  EXPECT_EQ(resolve("camera:ndi:Studio").message(), kNdiMissing);  // no NDI side installed
  auto ndi = std::make_shared<RecordingNdi>();
  set_ndi_frames(ndi);
  EXPECT_TRUE(resolve("camera:ndi:").ok());
  EXPECT_TRUE(resolve("camera:ndi:HOST (Cam 2)").ok());
  EXPECT_EQ(ndi->names, (std::vector<std::string>{"", "HOST (Cam 2)"}));
  EXPECT_EQ(ndi->once_calls, 2);
  set_ndi_frames(nullptr);

  struct Case {
    const char* ref;
    std::string_view error;
  };
  const Case cases[] = {
      {"camera:ndi", kLocalCameraOnly},  {"camera:usb-1", kLocalCameraOnly}, {"camera:", kLocalCameraOnly},
      {"Camera:ndi:x", kNotALiveSource}, {"SCREEN:display:1", kNotALiveSource}, {"screen", kNotALiveSource},
      {"", kNotALiveSource},             {"screen:", screen::kUnknownSource},   {"screen:Display:1", screen::kUnknownSource},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.ref).message(), c.error) << c.ref;
}

}  // namespace
}  // namespace lumenark::camera
