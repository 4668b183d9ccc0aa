// EmptyQuery: the query that matches nothing; its weight is EmptyWeight. Stateless; any thread.
#pragma once

#include "trovex/core/empty_scorer.h"
#include "trovex/core/query.h"

namespace trovex {

class EmptyQuery final : public Query {
 public:
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<EmptyQuery>(); }
  std::string debug() const override { return "EmptyQuery"; }
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // InvalidArgument "Document #({doc}) does not match" for a document of the searcher; a locator
  // outside it is refused with the searcher's InvalidArgument.
  Result<ScoreExplanation> explain(const Searcher& searcher, DocLocator address) const override;
  // 0 without looking at any segment.
  Result<uint64_t> count(const Searcher&) const override { return uint64_t{0}; }
  void visit_terms(const TermVisitor&) const override {}
};

}  // namespace trovex
