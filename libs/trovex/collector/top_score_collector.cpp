/*
 * Joins what the segment collectors gathered: hit lists pass through a second TopNBuffer, which
 * holds the offset's hits as well until they are cut off, and counts are summed.
 */
#include "trovex/collector/top_score_collector.h"

#include "trovex-common/fatal.h"

namespace trovex {

TopScoreCollector::TopScoreCollector(uint64_t limit, uint64_t offset) : limit_(limit), offset_(offset) {
  if (limit == 0) fatal("Limit must be strictly greater than 0.");
}

std::vector<Hit> TopScoreCollector::merge_results(const std::vector<std::vector<Hit>>& segment_hits) const {
  TopNBuffer<DocLocator> merged(top_n());
  for (const std::vector<Hit>& hits : segment_hits) {
    for (const Hit& hit : hits) {
      // Spares a push that would drop the hit anyway. Ties and NaN go on, since the document may
      // still decide.
      if (merged.threshold() && hit.score < *merged.threshold()) continue;
      merged.push(hit.doc, hit.score);
    }
  }
  std::vector<Hit> ranked = std::move(merged).into_sorted();
  // Without this the erase below would run past the end.
  if (offset_ >= ranked.size()) return {};
  ranked.erase(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(offset_));
  return ranked;
}

uint64_t MatchCounter::merge_results(const std::vector<uint64_t>& segment_counts) const {
  uint64_t total = 0;
  for (uint64_t count : segment_counts) total += count;
  return total;
}

std::pair<std::vector<Hit>, uint64_t> TopAndCountSegmentCollector::finish() && {
  std::vector<ScoredDoc<DocId>> ranked = std::move(buffer_).into_sorted();
  std::vector<Hit> hits;
  hits.reserve(ranked.size());
  // Document ids repeat between segments, so the ordinal has to go along.
  for (const auto& entry : ranked) hits.push_back({entry.score, DocLocator{segment_ordinal_, entry.doc}});
  return {std::move(hits), count_};
}

}  // namespace trovex
