/*
 * The default walks of a weight: each makes a fresh scorer with boost 1, runs it to its end and
 * only then asks for its status, because a scorer that failed early looks exhausted just like one
 * that finished.
 */
#include "trovex/core/weight.h"

#include "trovex-common/stored_bitset.h"

namespace trovex {

Status Weight::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, this->scorer(reader, 1.0f));
  for (DocId doc = scorer->doc(); doc != END_OF_DOCS; doc = scorer->advance()) callback(doc, scorer->score());
  return scorer->status();
}

Status Weight::for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, this->scorer(reader, 1.0f));
  // A full batch cannot tell whether more follow, so 128 matches give batches of 64, 64 and 0.
  drain_in_batches(*scorer, callback);
  return scorer->status();
}

Status Weight::for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                        const ThresholdCallback& callback) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, this->scorer(reader, 1.0f));
  for (DocId doc = scorer->doc(); doc != END_OF_DOCS; doc = scorer->advance()) {
    const Score score = scorer->score();
    // With threshold 1.0 and a callback answering each score, scores 1.0, 1.5, 1.2 call back only
    // for 1.5.
    if (score > threshold) threshold = callback(doc, score);
  }
  return scorer->status();
}

Result<uint64_t> Weight::for_each_top_candidate(const SegmentReader& reader, const StoredBitset* alive,
                                                uint64_t top_n, const ScoredDocCallback& collect,
                                                ScoreFloor* /*floor*/) const {
  uint64_t count = 0;
  TROVEX_RETURN_IF_ERROR(for_each(reader, [&](DocId doc, Score score) {
    // Deleted documents are dropped before counting, though for_each has already scored them.
    if (alive != nullptr && !alive->contains(doc)) return;
    ++count;
    collect(doc, score);
  }));
  return count;
}

}  // namespace trovex
