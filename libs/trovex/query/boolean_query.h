// BooleanQuery: sub-queries tagged Should, Must or MustNot. A document matches every Must clause,
// no MustNot clause and at least minimum_number_should_match Should clauses; the scores of the
// matching Must and Should clauses add up. Queries are immutable and shared between threads; the
// query owns its sub-queries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovex-query-grammar/clause_kind.h"
#include "trovex/core/query.h"

namespace trovex {

// "Should", "Must", "MustNot".
std::string_view clause_kind_debug(ClauseKind kind);

using BooleanClause = std::pair<ClauseKind, std::unique_ptr<Query>>;
using ClauseWeight = std::pair<ClauseKind, std::unique_ptr<Weight>>;

class BooleanQuery final : public Query {
 public:
  // minimum_number_should_match is 1 when every clause is Should, else 0.
  explicit BooleanQuery(std::vector<BooleanClause> subqueries);
  BooleanQuery(std::vector<BooleanClause> subqueries, uint64_t minimum_number_should_match)
      : subqueries_(std::move(subqueries)), minimum_number_should_match_(minimum_number_should_match) {}

  std::unique_ptr<Query> clone_boxed() const override;
  // "BooleanQuery { subqueries: [(Should, TermQuery(...)), ...], minimum_number_should_match: 1 }".
  std::string debug() const override;
  // A BooleanWeight with the sum accumulator; the first clause weight's error otherwise.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // Every clause's terms in clause order, MustNot clauses included.
  void visit_terms(const TermVisitor& visitor) const override;

  const std::vector<BooleanClause>& subqueries() const { return subqueries_; }
  uint64_t minimum_number_should_match() const { return minimum_number_should_match_; }

 private:
  std::vector<BooleanClause> subqueries_;
  uint64_t minimum_number_should_match_;
};

// Each clause's weight under `mode`, in clause order; the first failure is answered and the
// weights made so far are dropped.
Result<std::vector<ClauseWeight>> collect_clause_weights(const BooleanQuery& query, const ScoringMode& mode);

}  // namespace trovex
