/*
 * Runs the icon code on the real embedded image and on broken bytes, checking size, transparency
 * and the error path.
 */
#include "config/icon.h"

#include <gtest/gtest.h>

#include "config/assets.h"

namespace lumenark::config {
std::shared_ptr<const AssetBundle> embedded_icon_bundle();
namespace {

TEST(WindowIcon, MadeAtTheAskedSizeWithSmallMetricsTakenAs32) {
  auto encoded = embedded_icon_bundle()->asset_get("/app-icon.png");
  ASSERT_TRUE(encoded.has_value());
  struct Case {
    int metric_width, metric_height;
    std::uint32_t width, height;
  };
  // Each metric is replaced on its own, so -5 by 64 gives 32 by 64, and 1 is the smallest size
  // taken as asked.
  for (const Case& c : {Case{48, 48, 48, 48}, Case{0, 0, 32, 32}, Case{-5, 64, 32, 64}, Case{1, 1, 1, 1}}) {
    auto icon = make_window_icon(*encoded, c.metric_width, c.metric_height);
    ASSERT_TRUE(icon.ok()) << icon.message();
    EXPECT_EQ(icon->width, c.width);
    EXPECT_EQ(icon->height, c.height);
    EXPECT_EQ(icon->rgba.size(), std::size_t{c.width} * c.height * 4);
  }
  // The corner of the round icon is transparent, its middle opaque.
  auto icon = make_window_icon(*encoded, 0, 0);
  ASSERT_TRUE(icon.ok());
  EXPECT_EQ(icon->rgba[3], 0);
  // Alpha of row 16, column 16 in the 32 by 32 image: (16 * 32 + 16) * 4 + 3 is byte 2115.
  EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// Seven bytes are fewer than a PNG signature holds, so decoding must fail, and with a text to
// show.
TEST(WindowIcon, UndecodableImageIsAnError) {
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto icon = make_window_icon(junk, 32, 32);
  EXPECT_FALSE(icon.ok());
  EXPECT_FALSE(icon.message().empty());
}

TEST(WindowIcon, DefaultIconLoads) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_GT(icon->width, 0u);
}

}  // namespace
}  // namespace lumenark::config
