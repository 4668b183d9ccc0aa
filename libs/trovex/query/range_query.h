// RangeQuery: the documents whose value in one field lies between two bound terms. This file
// holds the query value and its construction refusal. Immutable after construction; copies are
// deep; any thread.
#pragma once

#include <string>

#include "trovex-common/bounds_range.h"
#include "trovex-common/result.h"
#include "trovex/core/query.h"
#include "trovex/schema/field.h"
#include "trovex/schema/term.h"

namespace trovex {

inline constexpr const char* kRangeNoBoundText = "At least one bound must be set";

// An open side of a term range. Term has no empty value, so the side carries a placeholder that
// nothing reads.
inline Bound<Term> unbounded_term_bound() { return {Bound<Term>::Kind::Unbounded, Term(Field(0), TermType::Str)}; }

inline constexpr const char* kRangeJsonText = "RangeQuery on JSON is only supported for fast fields currently";

class RangeQuery final : public Query {
 public:
  // Both bound terms name this field: the lower bound's, or the upper bound's when the lower
  // side is open.
  Field field() const;
  const BoundsRange<Term>& bounds() const { return bounds_; }

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<RangeQuery>(*this); }
  // RangeQuery { bounds: BoundsRange { lower_bound: Included(Term(...)), upper_bound: Unbounded } }
  std::string debug() const override;
  // A column walk (ColumnRangeWeight) for a fast field whose bounds are not bytes or facets,
  // else a term-dictionary walk; a JSON field that is not fast answers kRangeJsonText.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // The bounds are no terms of any document: nothing is visited.
  void visit_terms(const TermVisitor&) const override {}

 private:
  friend Result<RangeQuery> range_query_new(BoundsRange<Term> bounds);
  explicit RangeQuery(BoundsRange<Term> bounds) : bounds_(std::move(bounds)) {}

  BoundsRange<Term> bounds_;
};

// InvalidArgument kRangeNoBoundText when both sides are open: such a range names no field.
[[nodiscard]] Result<RangeQuery> range_query_new(BoundsRange<Term> bounds);

}  // namespace trovex
