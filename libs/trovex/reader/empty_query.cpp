/*
 * Builds the weight and the explanation of a query without matches; explaining checks the locator
 * first, so a bad address gets the searcher's own error.
 */
#include "trovex/reader/empty_query.h"

#include "trovex/reader/searcher.h"

namespace trovex {

Result<std::unique_ptr<Weight>> EmptyQuery::weight(const ScoringMode&) const {
  return std::unique_ptr<Weight>(std::make_unique<EmptyWeight>());
}

Result<ScoreExplanation> EmptyQuery::explain(const Searcher& searcher, DocLocator address) const {
  TROVEX_RETURN_IF_ERROR(searcher.check_locator(address));
  return document_does_not_match(address.doc);
}

}  // namespace trovex
