/*
 * Checks which decimal texts parse, what they give at the edges of the range, and that a comma
 * locale leaves the results alone.
 */
#include "trovex-query-grammar/decimal_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace trovex {
namespace {

TEST(DecimalText, ReadsF64WithoutTheLocale) {
  // A locale with a decimal comma, when the machine has one, must not change anything.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"2", 2.0},          {"+2.5", 2.5},  {"-0.25", -0.25},      {"1e3", 1000.0},  {"0.1", 0.1},
      {"1e400", inf},      {"-1e400", -inf}, {"1e-400", 0.0},
      {"", std::nullopt},  {"+", std::nullopt}, {"++1", std::nullopt}, {"-+1", std::nullopt},
      {"1,5", std::nullopt}, {"1.5x", std::nullopt}, {" 1", std::nullopt},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(parse_decimal_f64(text), expected) << text;
  // -0.0 equals 0.0, so the sign of an underflow needs its own test.
  EXPECT_TRUE(std::signbit(*parse_decimal_f64("-1e-400")));
  // Neither long text has an exponent, so its size shows only in its digits: a non-zero digit
  // before the point means overflow, none there means underflow.
  EXPECT_EQ(parse_decimal_f64(std::string(400, '9')), inf);
  EXPECT_EQ(parse_decimal_f64("0." + std::string(400, '0') + "1"), 0.0);
  // The locale belongs to the whole process, so it is put back.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(DecimalText, ReadsU32InRange) {
  EXPECT_EQ(parse_decimal_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_decimal_u32("+7"), 7u);
  EXPECT_EQ(parse_decimal_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_decimal_u32("-1"), std::nullopt);
  EXPECT_EQ(parse_decimal_u32(""), std::nullopt);
  EXPECT_EQ(parse_decimal_u32("12a"), std::nullopt);
}

}  // namespace
}  // namespace trovex
