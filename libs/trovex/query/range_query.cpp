/*
 * Builds range query values and turns away a range open on both sides, so that field() can count
 * on one bound holding a real term.
 */
#include "trovex/query/range_query.h"

namespace trovex {

Result<RangeQuery> range_query_new(BoundsRange<Term> bounds) {
  if (bounds.lower_bound.kind == Bound<Term>::Kind::Unbounded &&
      bounds.upper_bound.kind == Bound<Term>::Kind::Unbounded) {
    return EngineError::invalid_argument(kRangeNoBoundText);
  }
  return RangeQuery(std::move(bounds));
}

Field RangeQuery::field() const {
  // The open side holds only a placeholder term, whose field means nothing.
  const bool lower_open = bounds_.lower_bound.kind == Bound<Term>::Kind::Unbounded;
  return (lower_open ? bounds_.upper_bound.value : bounds_.lower_bound.value).field();
}

std::string RangeQuery::debug() const {
  return "RangeQuery { bounds: " + bounds_range_debug(bounds_, [](const Term& term) { return term.debug(); }) + " }";
}

}  // namespace trovex
