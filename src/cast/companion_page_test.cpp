/*
 * Checks the page through its finished HTML. modules_of turns the drawn path back into a character
 * grid, so the tests compare the visible symbol instead of path text.
 */
#include "cast/companion_page.h"

#include <gtest/gtest.h>

#include <regex>

namespace lumenark::cast {
namespace {

// The dark modules of the page's QR path, in the 31 x 31 box.
std::vector<std::string> modules_of(const std::string& svg) {
  std::vector<std::string> grid(31, std::string(31, '.'));
  std::smatch m;
  // Starting at the dark path skips the white background. If the marker is missing, substr throws
  // and the test fails.
  std::string d = svg.substr(svg.find("stroke=\"#111111\" d=\""));
  std::regex run("M(\\d+) (\\d+)\\.5h(\\d+)");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), run); it != std::sregex_iterator(); ++it) {
    int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), n = std::stoi((*it)[3]);
    // "M1 1.5h7" marks columns 1 to 7 of row 1; at() throws if a run leaves the box.
    for (int i = 0; i < n; ++i) grid.at(y).at(x + i) = '#';
  }
  return grid;
}

TEST(CompanionPage, DrawsA29ModuleSymbolInsideAOneModuleMargin) {
  auto page = companion_page("https://lumenark.app/connect");
  ASSERT_TRUE(page.ok()) << page.message();
  EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page->find("<title>Lumenark Connect</title>"), std::string::npos);
  EXPECT_NE(page->find("Get Lumenark Connect: scan this, or go to <b>https://lumenark.app/connect</b>"),
            std::string::npos);
  EXPECT_NE(page->find("viewBox=\"0 0 31 31\""), std::string::npos);
  EXPECT_EQ(page->find("http://", page->find("</svg>")), std::string::npos);  // nothing loaded from elsewhere

  auto grid = modules_of(*page);
  // The margin stays white, and the three finder patterns sit in their corners.
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(grid[0][i], '.');
    EXPECT_EQ(grid[30][i], '.');
    EXPECT_EQ(grid[i][0], '.');
    EXPECT_EQ(grid[i][30], '.');
  }
  const std::string finder_edge = "#######";
  EXPECT_EQ(grid[1].substr(1, 7), finder_edge);
  // The right-hand finder fills columns 23 to 29, just inside the margin at column 30.
  EXPECT_EQ(grid[1].substr(23, 7), finder_edge);
  EXPECT_EQ(grid[29].substr(1, 7), finder_edge);
  EXPECT_EQ(grid[2].substr(1, 7), "#.....#");
  EXPECT_EQ(grid[3].substr(1, 7), "#.###.#");
  EXPECT_EQ(grid[8].substr(1, 8), "........");  // separator below the top-left finder
}

TEST(CompanionPage, RefusesAnAddressTooLongForTheSymbol) {
  // These 84 bytes exceed the 42 that version 3 holds at level M.
  EXPECT_FALSE(companion_page("https://example.invalid/" + std::string(60, 'x')).ok());
}

}  // namespace
}  // namespace lumenark::cast
