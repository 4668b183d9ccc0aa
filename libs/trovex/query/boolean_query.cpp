/*
 * Turns a list of tagged sub-queries into one weight, and copies, prints and walks that list.
 * Matching and scoring happen in the BooleanWeight made here, which receives the clause weights in
 * clause order, the minimum of Should matches and whether scores are wanted.
 */
#include "trovex/query/boolean_query.h"

#include <algorithm>

#include "trovex/query/boolean_weight.h"

namespace trovex {

std::string_view clause_kind_debug(ClauseKind kind) { return clause_kind_name(kind); }

// The member is tested, not the parameter, which has already been moved from; this relies on
// subqueries_ being declared before the minimum. An empty list passes all_of, so it gets a minimum
// of 1.
BooleanQuery::BooleanQuery(std::vector<BooleanClause> subqueries)
    : subqueries_(std::move(subqueries)),
      minimum_number_should_match_(std::all_of(subqueries_.begin(), subqueries_.end(),
                                               [](const BooleanClause& c) { return c.first == ClauseKind::Should; })
                                       ? 1
                                       : 0) {}

std::unique_ptr<Query> BooleanQuery::clone_boxed() const {
  std::vector<BooleanClause> copies;
  copies.reserve(subqueries_.size());
  for (const auto& [kind, query] : subqueries_) copies.emplace_back(kind, query->clone_boxed());
  // The minimum is passed on explicitly. The one-argument constructor would derive it anew and
  // turn a 2-of-3 Should query into a 1-of-3 one.
  return std::make_unique<BooleanQuery>(std::move(copies), minimum_number_should_match_);
}

std::string BooleanQuery::debug() const {
  std::string text = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(";
    text += clause_kind_debug(subqueries_[i].first);
    text += ", ";
    text += subqueries_[i].second->debug();
    text += ")";
  }
  text += "], minimum_number_should_match: ";
  text += std::to_string(minimum_number_should_match_);
  text += " }";
  return text;
}

Result<std::vector<ClauseWeight>> collect_clause_weights(const BooleanQuery& query, const ScoringMode& mode) {
  std::vector<ClauseWeight> weights;
  weights.reserve(query.subqueries().size());
  for (const auto& [kind, subquery] : query.subqueries()) {
    TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, subquery->weight(mode));
    weights.emplace_back(kind, std::move(weight));
  }
  return weights;
}

Result<std::unique_ptr<Weight>> BooleanQuery::weight(const ScoringMode& mode) const {
  // A failing clause returns here, before any BooleanWeight exists.
  TROVEX_ASSIGN_OR_RETURN(std::vector<ClauseWeight> weights, collect_clause_weights(*this, mode));
  return std::unique_ptr<Weight>(std::make_unique<BooleanWeight<SumAccumulator>>(
      std::move(weights), minimum_number_should_match_, mode.is_scoring_enabled(), make_sum_accumulator));
}

void BooleanQuery::visit_terms(const TermVisitor& visitor) const {
  for (const auto& clause : subqueries_) clause.second->visit_terms(visitor);
}

}  // namespace trovex
