/*
 * Answers a match-all query from the segment's max_doc, without reading postings. The boost takes
 * effect only through scorer(); explain() and the two for_each methods work with 1.0. Only count()
 * looks at deletions.
 */
#include "trovex/query/all_query.h"

#include "trovex/core/all_docs_scorer.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {

Result<std::unique_ptr<Weight>> AllQuery::weight(const ScoringMode&) const {
  return std::unique_ptr<Weight>(std::make_unique<AllQueryWeight>());
}

Result<std::unique_ptr<Scorer>> AllQueryWeight::scorer(const SegmentReader& reader, Score boost) const {
  return std::unique_ptr<Scorer>(std::make_unique<AllDocsScorer>(reader.max_doc(), boost));
}

Result<ScoreExplanation> AllQueryWeight::explain(const SegmentReader& reader, DocId doc) const {
  if (doc >= reader.max_doc()) return document_does_not_match(doc);
  return ScoreExplanation::make("AllQuery", 1.0f);
}

Result<uint32_t> AllQueryWeight::count(const SegmentReader& reader) const {
  if (!reader.alive_bitset()) return reader.max_doc();
  AllDocsScorer all(reader.max_doc());
  return all.count(reader.alive_bitset()->bitset());
}

Status AllQueryWeight::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  all_docs_for_each(reader.max_doc(), callback);
  return ok_status();
}

Status AllQueryWeight::for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                                const ThresholdCallback& callback) const {
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    // The callback's answer becomes the new threshold. Since each score is 1.0, a threshold of 1.0
    // or more can no longer be beaten, so the remaining rounds call nothing and leave it
    // unchanged.
    if (threshold < 1.0f) threshold = callback(doc, 1.0f);
  }
  return ok_status();
}

}  // namespace trovex
