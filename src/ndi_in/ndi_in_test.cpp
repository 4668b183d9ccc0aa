// The NDI source commands through the real dispatcher, with the stand-in runtime found where users
// install one (NDI_RUNTIME_DIR_V6). The paths reach the receive side only through ndi_runtime_once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/testing/command_harness.h"
#include "camera/live_frame.h"
#include "frame-jpeg/frame_answer.h"
#include "ndi_receive/testing/standin_control.h"
#include "ndi_in/ndi_source_commands.h"

namespace lumenark::ndi_in {
namespace {

using namespace std::chrono_literals;
using ndi_receive::testing::StandinControl;
using shell::InvokeResponse;
using shell::Json;

// Built on first use and shared by the tests below, so settings and recorded calls carry over from
// one test to the next within a process.
const StandinControl& standin() {
  static StandinControl control(std::string(NDI_STANDIN_DIR) + "/libndi.so.6");
  return control;
}

class NdiSourceCommands : public ::testing::Test {
 protected:
  // Runs before the first fixture is made. The paths are handed over once per process, so a value
  // set after the first command would come too late.
  static void SetUpTestSuite() { setenv("NDI_RUNTIME_DIR_V6", NDI_STANDIN_DIR, 1); }
  app::testing::CommandHarness harness_{register_ndi_source_commands};
};

TEST_F(NdiSourceCommands, ListSourcesSortedWithTheirUrls) {
  // A tab parts the name from the URL; the second source has no tab and must be listed with a null
  // url, not an empty one.
  standin().set("source", "camera b\tip:b");
  standin().set("source", "Camera A");
  InvokeResponse listed = harness_.call("ndi_sources");
  ASSERT_EQ(listed.kind, InvokeResponse::Kind::kJson) << listed.error;
  EXPECT_EQ(listed.json.dump(), R"([{"name":"Camera A","url":null},{"name":"camera b","url":"ip:b"}])");
}

TEST_F(NdiSourceCommands, FramesSoundAndCameraMovesGoThroughTheReceivers) {
  standin().set("video", "320x180");
  InvokeResponse frame = harness_.call("ndi_frame", {{"name", "Cam"}, {"seen", 0}});
  ASSERT_EQ(frame.kind, InvokeResponse::Kind::kBytes) << frame.error;
  // The answer opens with an eight-byte sequence number, so the JPEG's own start marker, ff d8,
  // sits at bytes 8 and 9.
  ASSERT_GT(frame.bytes.size(), 10u);
  EXPECT_EQ(frame.bytes[8], 0xff);
  EXPECT_EQ(frame.bytes[9], 0xd8);

  // The cast service's live-frame route reaches the same receiver.
  Result<std::vector<std::uint8_t>> live =
      camera::resolve_live_frame(harness_.app(), {"camera:ndi:Cam", frame_jpeg::frame_answer_sequence(frame.bytes), ""});
  // The sequence just received went in as the one already seen, so the answer has to carry a later
  // one.
  ASSERT_TRUE(live.ok()) << live.message();
  EXPECT_GT(frame_jpeg::frame_answer_sequence(*live), frame_jpeg::frame_answer_sequence(frame.bytes));

  standin().set("audio", "48000/2/480");
  // A receiver captures sound only once it has been asked for. This first call does the asking,
  // and the pause gives the queue time to fill.
  EXPECT_EQ(harness_.call("ndi_audio", {{"name", "Cam"}}).kind, InvokeResponse::Kind::kBytes);
  std::this_thread::sleep_for(200ms);
  InvokeResponse sound = harness_.call("ndi_audio", {{"name", "Cam"}});
  ASSERT_EQ(sound.kind, InvokeResponse::Kind::kBytes);
  EXPECT_GT(sound.bytes.size(), 0u);
  // One stereo frame is two 4-byte floats, so a remainder would mean a frame cut in half.
  EXPECT_EQ(sound.bytes.size() % 8, 0u);

  EXPECT_EQ(harness_.call("ndi_ptz_status", {{"name", "Cam"}}).json, true);
  // Pan 2 is limited to 1 and then changes sign, which gives the -1 checked below; preset 120 is
  // likewise limited to 99 in the recall that follows.
  InvokeResponse moved = harness_.call("ndi_ptz", {{"name", "Cam"}, {"order", {{"kind", "panTilt"}, {"pan", 2}, {"tilt", 0}}}});
  EXPECT_EQ(moved.json, true);
  EXPECT_EQ(standin().calls_of("NDIlib_recv_ptz_pan_tilt_speed").back(),
            "NDIlib_recv_ptz_pan_tilt_speed pan=-1.000000 tilt=0.000000");
  EXPECT_EQ(harness_.call("ndi_ptz", {{"name", "Cam"}, {"order", {{"kind", "recall"}, {"preset", 120}, {"speed", 0.5}}}}).json,
            true);
  EXPECT_EQ(standin().calls_of("NDIlib_recv_ptz_recall_preset").back(),
            "NDIlib_recv_ptz_recall_preset preset=99 speed=0.500000");
  EXPECT_EQ(harness_.call("ndi_ptz", {{"name", "Cam"}, {"order", {{"kind", "autoFocus"}}}}).json, true);
}

TEST_F(NdiSourceCommands, AnOrderOfAnUnknownKindIsRefusedBeforeAnyWork) {
  // Kinds are matched by exact case, so "Zoom" is not "zoom". No other test here uses the name
  // Never, so an empty record of its creation shows that no receiver was opened.
  InvokeResponse refused = harness_.call("ndi_ptz", {{"name", "Never"}, {"order", {{"kind", "Zoom"}, {"speed", 1}}}});
  ASSERT_EQ(refused.kind, InvokeResponse::Kind::kError);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check; the parser's own message after the colon stays free to change.
  EXPECT_EQ(refused.error.rfind("invalid args `order` for command `ndi_ptz`: ", 0), 0u) << refused.error;
  EXPECT_TRUE(standin().calls_of("NDIlib_recv_create_v3 name=Never").empty());
}

}  // namespace
}  // namespace lumenark::ndi_in
