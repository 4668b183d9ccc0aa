/*
 * Checks that values and error messages pass unchanged through the early-return macros, and that
 * Result can hold a type that cannot be copied.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumenark {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure this returns from doubled with the same message, so the multiplication is not
  // reached.
  LUMENARK_ASSIGN_OR_RETURN(int x, parse_positive(v));
  return x * 2;
}

Status check(int v) {
  LUMENARK_RETURN_IF_ERROR(parse_positive(v));
  return ok_status();
}

TEST(Result, CarriesValueOrErrorThroughHelpers) {
  EXPECT_EQ(doubled(4).value(), 8);
  ASSERT_FALSE(doubled(-1).ok());
  EXPECT_EQ(doubled(-1).message(), "not positive");
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).message(), "not positive");
  EXPECT_EQ(parse_positive(0).value_or(7), 7);
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r.ok());
  // The move lets value() hand over the pointer, which cannot be copied.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace lumenark
