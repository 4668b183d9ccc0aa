// Weight: a query bound to a searcher, turned into matchers per segment. Implementations are
// immutable once built and may be used from several threads, one segment per call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "trovex-common/result.h"
#include "trovex/core/engine_fwd.h"
#include "trovex/core/explanation.h"
#include "trovex/core/score_floor.h"
#include "trovex/core/scorer.h"

namespace trovex {

using ScoredDocCallback = std::function<void(DocId doc, Score score)>;
using DocBatchCallback = std::function<void(std::span<const DocId> docs)>;
// Answers the new threshold.
using ThresholdCallback = std::function<Score(DocId doc, Score score)>;
// The postings, positions included, of a term that a pruning walk moves itself; null when it has
// none for the term.
using PostingsLender = std::function<SegmentPostings*(const Term& term)>;

class Weight;

// The shared form of Weight::count, for implementations to answer with: the scorer's count
// against the segment's alive set, or count_all without one, failing with the scorer's status
// when it ended early. Defined beside the segment reader (trovex/reader), so count stays pure
// here and the core links without it.
Result<uint32_t> weight_default_count(const Weight& weight, const SegmentReader& reader);

// Operations in slot order. Every default walks scorer(reader, 1.0). The callback loops answer
// the error that ended their scorer early (its status() once at the end, doc_set.h); the documents
// already called back then belong to a failed walk.
class Weight {
 public:
  virtual ~Weight() = default;

  // A matcher over the segment, its scores multiplied by `boost`.
  virtual Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const = 0;
  // A scorer for a walk that asks it only score_bound_at(), score_at() and holds() (then score()),
  // at ascending documents: it need not stand on its first match when made, and may read a term's
  // postings from `lend` rather than open its own. The walk leaves lent postings at or before each document it asks
  // about, and moves them only forward. The default is scorer().
  virtual Result<std::unique_ptr<Scorer>> probe_scorer(const SegmentReader& reader, Score boost,
                                                       const PostingsLender& lend) const {
    (void)lend;
    return scorer(reader, boost);
  }
  virtual Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const = 0;
  // Matching alive documents of the segment.
  virtual Result<uint32_t> count(const SegmentReader& reader) const = 0;
  // Calls back once per matching document in ascending order, the score taken before advancing;
  // deleted documents are not filtered here (the caller does).
  virtual Status for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const;
  // Calls back with batches of up to 64 matching documents; at least once, the last batch
  // possibly empty.
  virtual Status for_each_unscored(const SegmentReader& reader, const DocBatchCallback& callback) const;
  // Calls back for documents scoring strictly above the threshold (NaN never does), each call
  // answering the new threshold.
  virtual Status for_each_above_threshold(Score threshold, const SegmentReader& reader,
                                          const ThresholdCallback& callback) const;
  // For a search of the `top_n` best documents with the exact count: calls `collect`, in
  // ascending order and with its exact score, for every alive matching document that may still
  // rank among the segment's top_n best (at least all of those; documents that cannot may be left
  // out unscored), and answers the number of alive matching documents. `alive`: the segment's
  // alive set, null without deletions. The default scores every document through for_each.
  // `floor`, when given, is shared by the segments of one search: an override may leave out the
  // documents whose score lies strictly below its floor() and adds its best scores to it.
  virtual Result<uint64_t> for_each_top_candidate(const SegmentReader& reader, const StoredBitset* alive,
                                                  uint64_t top_n, const ScoredDocCallback& collect,
                                                  ScoreFloor* floor = nullptr) const;
  // Whether its match test reads positions: a walk that has cheaper members does better to ask
  // a probe_scorer() holds() only at the documents they agree on.
  virtual bool tests_positions() const { return false; }
  // True only when the weight already knows, without opening anything, that it matches no
  // document of the segment (a term the segment lacks), so a search can pass the segment by.
  // False when it cannot tell.
  virtual bool is_empty_in(const SegmentReader& reader) const {
    (void)reader;
    return false;
  }
};

// Hands the scorer's matches to `callback` in batches of up to kDocBatchSize: at least once, the
// last batch possibly empty. A template, so a concrete scorer's fill_batch is called directly.
template <typename S>
void drain_in_batches(S& scorer, const DocBatchCallback& callback) {
  DocBatch buffer;
  size_t filled = 0;
  do {
    filled = scorer.fill_batch(buffer);
    callback(std::span<const DocId>(buffer.data(), filled));
  } while (filled == kDocBatchSize);
}

}  // namespace trovex
