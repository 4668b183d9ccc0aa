// The receive side in a process that found no runtime: the absence is kept for the process, even
// when a usable path is handed over afterwards.
#include <gtest/gtest.h>

#include "ndi_receive/ndi_receiver.h"
#include "ndi_receive/ndi_runtime.h"

namespace lumenark::ndi_receive {
namespace {

TEST(NoNdiRuntime, EveryReceiveOperationSaysSoAndStaysSo) {
  set_library_paths({"/nonexistent/libndi.so.6", "libndi-not-here.so.6"});
  EXPECT_FALSE(ndi_runtime().has_value());
  set_library_paths({NDI_STANDIN_PATH});

  Result<std::vector<NdiSource>> listed = list_sources();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.message(), "missing");
  Result<std::vector<std::uint8_t>> frame = latest_frame("Cam", 0);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.message(), "The NDI runtime isn't installed on this computer");
  Result<std::vector<std::uint8_t>> sound = take_audio("Cam");
  ASSERT_FALSE(sound.ok());
  EXPECT_EQ(sound.message(), "missing");
  EXPECT_FALSE(ptz_supported("Cam"));
  EXPECT_FALSE(ptz_move("Cam", {visca::AutoFocus{}}));
}

}  // namespace
}  // namespace lumenark::ndi_receive
