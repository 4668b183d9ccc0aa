/*
 * Pins the table from output label to page, title and default size, and the number parsing behind
 * the extra stage labels. The functions are pure, so the tests need no window or display and only
 * compare answers for accepted, oddly written and refused labels.
 */
#include "app/outputs/output_window.h"

#include <gtest/gtest.h>

namespace lumenark::outputs {
namespace {

TEST(OutputWindowSpec, FixedLabels) {
  struct Case {
    const char* label;
    OutputWindowSpec expected;
  };
  const Case cases[] = {
      {"stage", {"/?mode=stage", "Lumenark - Stage Display", 1280, 720}},
      {"musician", {"/?mode=musician", "Lumenark - Musician Chords", 1024, 768}},
      {"projector", {"/?mode=projector", "Lumenark - Audience", 1280, 720}},
      {"broadcast", {"/?mode=broadcast", "Lumenark - Broadcast", 1280, 720}},
      {"stage-2", {"/?mode=stage&screen=stage-2", "Lumenark - Stage Display 2", 1280, 720}},
      {"stage-6", {"/?mode=stage&screen=stage-6", "Lumenark - Stage Display 6", 1280, 720}},
  };
  // The label is streamed into each check because a failure in the loop would not otherwise tell
  // which row it came from.
  for (const Case& c : cases) {
    auto output = output_window_spec(c.label);
    ASSERT_TRUE(output.has_value()) << c.label;
    EXPECT_EQ(*output, c.expected) << c.label;
  }
}

// The page address keeps the label as typed while the title shows the parsed number, so "stage-03"
// and "stage-3" share a title but have different addresses.
TEST(OutputWindowSpec, StageLabelKeptVerbatimInPageAddress) {
  EXPECT_EQ(parse_stage_screen_number("stage-+3"), 3u);
  EXPECT_EQ(parse_stage_screen_number("stage-03"), 3u);
  EXPECT_EQ(parse_stage_screen_number("stage-0000006"), 6u);
  auto plus = output_window_spec("stage-+3");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->url, "/?mode=stage&screen=stage-+3");
  EXPECT_EQ(plus->title, "Lumenark - Stage Display 3");
  auto zero = output_window_spec("stage-03");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->url, "/?mode=stage&screen=stage-03");
  EXPECT_EQ(zero->title, "Lumenark - Stage Display 3");
}

TEST(OutputWindowSpec, RefusedLabels) {
  // 4294967298 is 2^32 + 2, which would become a valid 2 if it were cut to 32 bits. The
  // twenty-digit label checks that parsing stops before its 64-bit sum can overflow.
  for (const char* label : {"stage-7", "stage-1", "stage-0", "stage-", "stage--2", "Stage", "stage-2x", "stage-+",
                            "stage--", "stage-++3", "stage- 3", "stage-4294967298", "stage-99999999999999999999",
                            "main", "browser", "", "projector ", "PROJECTOR", "stage2"}) {
    EXPECT_FALSE(output_window_spec(label).has_value()) << label;
    EXPECT_FALSE(is_output_label(label)) << label;
  }
}

}  // namespace
}  // namespace lumenark::outputs
