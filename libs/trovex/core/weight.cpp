#include "trovex/core/weight.h"

namespace trovex {

Status Weight::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, this->scorer(reader, 1.0f));
  for (DocId doc = scorer->doc(); doc != END_OF_DOCS; doc = scorer->advance()) callback(doc, scorer->score());
  return ok_status();
}

Status Weight::for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, this->scorer(reader, 1.0f));
  drain_in_batches(*scorer, callback);
  return ok_status();
}

Status Weight::for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                        const ThresholdCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, this->scorer(reader, 1.0f));
  for (DocId doc = scorer->doc(); doc != END_OF_DOCS; doc = scorer->advance()) {
    const Score score = scorer->score();
    if (score > threshold) threshold = callback(doc, score);
  }
  return ok_status();
}

}  // namespace trovex
