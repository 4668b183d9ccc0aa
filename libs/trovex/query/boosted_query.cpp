/*
 * Wraps an inner weight so that a constant factor reaches its scores, and repeats that
 * multiplication when explaining a document.
 */
#include "trovex/query/boosted_query.h"

#include <charconv>

namespace trovex {

std::string boost_text(float boost) {
  char buffer[64];
  // The 64 bytes are enough for a finite float in fixed form: the smallest, near 1e-45, takes 47
  // characters. No terminator is written, so the end pointer sets the length.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, boost, std::chars_format::fixed).ptr;
  return std::string(buffer, end);
}

std::string BoostedQuery::debug() const {
  return "Boost(query=" + inner_->debug() + ", boost=" + boost_text(boost_) + ")";
}

Result<std::unique_ptr<Weight>> BoostedQuery::weight(const ScoringMode& mode) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Weight> inner, inner_->weight(mode));
  if (!mode.is_scoring_enabled()) return inner;
  return std::unique_ptr<Weight>(std::make_unique<BoostedQueryWeight>(std::move(inner), boost_));
}

Result<ScoreExplanation> BoostedQueryWeight::explain(const SegmentReader& reader, DocId doc) const {
  TROVEX_ASSIGN_OR_RETURN(ScoreExplanation inner, inner_->explain(reader, doc));
  // Reads inner.value before inner is moved into the detail below; 2.0 with boost 1.5 gives 3.0.
  ScoreExplanation boosted = ScoreExplanation::make("Boost x" + boost_text(boost_) + " of ...", inner.value * boost_);
  boosted.add_detail(std::move(inner));
  return boosted;
}

}  // namespace trovex
