/*
 * Checks how range_query_new builds a query from a lower and an upper bound: the field comes from
 * a bound that holds a term, both bounds are kept as given, and a pair with no term is refused.
 * The expected debug strings pin the printed form too, so a change to that text fails here.
 */
#include "trovex/query/range_query.h"

#include <gtest/gtest.h>

namespace trovex {
namespace {

using Kind = Bound<Term>::Kind;

TEST(RangeQuery, FieldComesFromTheFirstSetBound) {
  const Result<RangeQuery> lower = range_query_new(
      {Bound<Term>::included(term_from_field_text(Field(4), "rock")), Bound<Term>::excluded(term_from_field_text(Field(4), "rod"))});
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(lower->field(), Field(4));
  EXPECT_EQ(lower->debug(),
            "RangeQuery { bounds: BoundsRange { lower_bound: Included(Term(field=4, type=Str, \"rock\")), "
            "upper_bound: Excluded(Term(field=4, type=Str, \"rod\")) } }");

  // With the lower side open, only the upper term can supply the field, here 2.
  const Result<RangeQuery> upper_only =
      range_query_new({unbounded_term_bound(), Bound<Term>::included(term_from_field_u64(Field(2), 7))});
  ASSERT_TRUE(upper_only.ok());
  EXPECT_EQ(upper_only->field(), Field(2));
  EXPECT_EQ(upper_only->bounds().lower_bound.kind, Kind::Unbounded);
  EXPECT_EQ(upper_only->debug(),
            "RangeQuery { bounds: BoundsRange { lower_bound: Unbounded, upper_bound: Included(Term(field=2, type=U64, 7)) } }");
}

TEST(RangeQuery, RefusesARangeWithNeitherBound) {
  const Result<RangeQuery> open = range_query_new({unbounded_term_bound(), unbounded_term_bound()});
  // Two open sides name no field, so the call must return an error and not a query over
  // everything.
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(open.error().text(), "At least one bound must be set");
}

}  // namespace
}  // namespace trovex
