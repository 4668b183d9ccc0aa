// TopScoreCollector keeps the best-scoring documents of a search and MatchCounter counts every
// matching alive document; the searcher runs both in one pass per segment and merges the
// per-segment results in segment order. TopNBuffer is the bounded buffer under both stages.
// Everything here is a plain value owned by one thread; per-segment collectors may live on
// different threads, the merge runs on the caller's.
//
// Ranking: a higher score first; equal scores by document ascending (segment ordinal, then
// document). NaN ranks after every number, NaNs among themselves by document, so the order is a
// strict total order that sorting and selection can rely on (a comparator that took NaN as equal
// to everything would not be one). On non-NaN scores this is exactly score-then-document.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "trovex-common/stored_bitset.h"
#include "trovex/core/doc_set.h"
#include "trovex/core/query.h"

namespace trovex {

template <typename Doc>
struct ScoredDoc {
  Score score = 0.0f;
  Doc doc{};
  friend bool operator==(const ScoredDoc&, const ScoredDoc&) = default;
};

// Whether a comes before b in ranking order (see the file comment).
template <typename Doc>
bool ranks_before(const ScoredDoc<Doc>& a, const ScoredDoc<Doc>& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.doc < b.doc;
}

template <typename Doc>
class TopNBuffer {
 public:
  // Room for 2 x max(top_n, 1) entries, reserved once.
  explicit TopNBuffer(uint64_t top_n) : top_n_(top_n) { entries_.reserve(capacity()); }

  // Drops the pair when a threshold is set and strictly above `score` (equal and NaN scores are
  // kept); truncates first when the buffer is full.
  void push(Doc doc, Score score) {
    if (threshold_ && *threshold_ > score) return;
    if (entries_.size() >= capacity()) threshold_ = truncate();
    entries_.push_back({score, doc});
  }

  // Keeps the first top_n entries in ranking order and answers the best score it threw away.
  // REQUIRES: more than top_n entries.
  Score truncate() {
    auto nth = entries_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    std::nth_element(entries_.begin(), nth, entries_.end(), ranks_before<Doc>);
    const Score dropped = nth->score;
    entries_.erase(nth, entries_.end());
    return dropped;
  }

  // The kept entries in ranking order, at most top_n.
  std::vector<ScoredDoc<Doc>> into_sorted() && {
    if (entries_.size() > top_n_) threshold_ = truncate();
    std::sort(entries_.begin(), entries_.end(), ranks_before<Doc>);
    return std::move(entries_);
  }

  const std::optional<Score>& threshold() const { return threshold_; }
  uint64_t top_n() const { return top_n_; }
  size_t size() const { return entries_.size(); }

 private:
  size_t capacity() const { return static_cast<size_t>(2 * std::max<uint64_t>(top_n_, 1)); }

  std::vector<ScoredDoc<Doc>> entries_;
  std::optional<Score> threshold_;
  uint64_t top_n_;
};

using Hit = ScoredDoc<DocLocator>;

class TopScoreCollector {
 public:
  // REQUIRES: limit > 0 (fatal "Limit must be strictly greater than 0.").
  explicit TopScoreCollector(uint64_t limit, uint64_t offset = 0);

  uint64_t limit() const { return limit_; }
  uint64_t offset() const { return offset_; }
  uint64_t top_n() const { return limit_ + offset_; }

  // The per-segment lists, in segment order, merged into the limit best hits after the offset.
  std::vector<Hit> merge_results(const std::vector<std::vector<Hit>>& segment_hits) const;

 private:
  uint64_t limit_;
  uint64_t offset_;
};

inline TopScoreCollector top_score_collector_new(uint64_t limit) { return TopScoreCollector(limit); }

struct MatchCounter {
  uint64_t merge_results(const std::vector<uint64_t>& segment_counts) const;
};

// The pair's collector of one segment: every alive hit goes to the top-N buffer and the count.
class TopAndCountSegmentCollector {
 public:
  // `alive`: the segment's alive set, or null when it has no deletions; borrowed for the
  // collector's life. REQUIRES: collect() sees the documents in ascending order.
  TopAndCountSegmentCollector(const TopScoreCollector& top, uint32_t segment_ordinal, const StoredBitset* alive)
      : buffer_(top.top_n()), segment_ordinal_(segment_ordinal), alive_(alive) {}

  void collect(DocId doc, Score score) {
    if (alive_ != nullptr && !alive_->contains(doc)) return;
    ++count_;
    offer(doc, score);
  }

  // For a weight that leaves deletions out and counts itself: the alive hit goes to the top-N
  // buffer only, and the count is added once.
  void offer(DocId doc, Score score) {
    // Documents come in ascending order, so one that only ties the best score already dropped
    // ranks after that one and would be dropped too: skip the buffer (long runs of equal scores,
    // as constant-score ranges give, would otherwise truncate it over and over).
    const std::optional<Score>& threshold = buffer_.threshold();
    if (threshold && !std::isnan(*threshold) && !std::isnan(score) && score <= *threshold) return;
    buffer_.push(doc, score);
  }
  void add_count(uint64_t count) { count_ += count; }

  // The segment's best hits in ranking order, each with the segment's ordinal, and its count.
  std::pair<std::vector<Hit>, uint64_t> finish() &&;

 private:
  TopNBuffer<DocId> buffer_;
  uint32_t segment_ordinal_;
  const StoredBitset* alive_;
  uint64_t count_ = 0;
};

}  // namespace trovex
