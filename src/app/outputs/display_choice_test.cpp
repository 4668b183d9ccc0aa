/*
 * Checks the display choice and the place text on hand-built input, with no shell involved. The
 * displays stand in a row at y 0, so the x offset alone tells them apart, and the expected choices
 * are indices into that row.
 */
#include "app/outputs/display_choice.h"

#include <gtest/gtest.h>

namespace lumenark::outputs {
namespace {

shell::DisplayDescription at(std::int32_t x, std::optional<std::string> name = std::nullopt) {
  shell::DisplayDescription d;
  d.name = std::move(name);
  d.position = {x, 0};
  d.size = {1920, 1080};
  return d;
}

// Uses the same y as `at`, so P(1920) equals the position of at(1920); with another y no display
// would match.
constexpr shell::PhysicalPosition P(std::int32_t x) { return {x, 0}; }

TEST(ChooseOutputDisplay, Table) {
  const std::vector<shell::DisplayDescription> one = {at(0)};
  const std::vector<shell::DisplayDescription> two = {at(0), at(1920)};
  const std::vector<shell::DisplayDescription> three = {at(0), at(1920), at(3840)};
  using Pos = std::optional<shell::PhysicalPosition>;
  using Index = std::optional<std::size_t>;
  struct Case {
    const char* what;
    DisplayChoiceInput input;
    Index chosen;
  };
  // Inputs are filled by position: displays, main, projector, occupied, requested index,
  // is_projector. A bare number before the flag is therefore the requested index, and the last
  // value of a case is the expected choice. A field added in the middle of DisplayChoiceInput
  // would shift the values after it, so these rows must change with it.
  const Case cases[] = {
      {"one display showing main", {one, P(0), std::nullopt, {}, std::nullopt, false}, std::nullopt},
      {"one display: the projector's fallback skips main's display too", {one, P(0), std::nullopt, {}, std::nullopt, true},
       std::nullopt},
      {"two displays: projector to the second", {two, P(0), std::nullopt, {}, std::nullopt, true}, 1},
      {"two displays, projector on the second: stage finds none", {two, P(0), P(1920), {P(1920)}, std::nullopt, false},
       std::nullopt},
      {"index of the projector's display refused", {two, P(0), P(1920), {P(1920)}, 1, false}, std::nullopt},
      {"index of main's display refused", {two, P(0), P(1920), {P(1920)}, 0, false}, std::nullopt},
      {"index beyond the list", {two, P(0), P(1920), {P(1920)}, 7, false}, std::nullopt},
      {"index onto another output's display is allowed", {two, P(0), std::nullopt, {P(1920)}, 1, false}, 1},
      {"index beyond the list: no projector fallback", {two, P(0), std::nullopt, {}, 2, true}, std::nullopt},
      {"three displays, stage on the second: projector to the third",
       {three, P(0), std::nullopt, {P(1920)}, std::nullopt, true}, 2},
      {"three displays all taken: projector falls back to the first not main's",
       {three, P(0), std::nullopt, {P(1920), P(3840)}, std::nullopt, true}, 1},
      {"all taken, not the projector: floating", {three, P(0), std::nullopt, {P(1920), P(3840)}, std::nullopt, false},
       std::nullopt},
      {"main's display unknown: the first free", {two, Pos(), std::nullopt, {}, std::nullopt, false}, 0},
      {"main's display unknown, all occupied: projector takes the first",
       {two, Pos(), std::nullopt, {P(0), P(1920)}, std::nullopt, true}, 0},
      {"no displays", {{}, Pos(), std::nullopt, {}, std::nullopt, true}, std::nullopt},
      {"main on the second display: stage to the first", {two, P(1920), std::nullopt, {}, std::nullopt, false}, 0},
  };
  // The text names the failing case, and EXPECT_EQ lets the rest of the table run on.
  for (const Case& c : cases) EXPECT_EQ(choose_output_display(c.input), c.chosen) << c.what;
}

TEST(DisplayPlace, NameOrExternal) {
  EXPECT_EQ(display_place(at(0, "DUMMY1")), "DUMMY1");
  // An empty name is still a name; only an absent one gives the fallback text.
  EXPECT_EQ(display_place(at(0, "")), "");
  EXPECT_EQ(display_place(at(0)), "External display");
}

}  // namespace
}  // namespace lumenark::outputs
