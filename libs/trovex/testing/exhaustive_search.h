// The answer a search must give, found the long way: every matching document of every segment
// scored through the weight's for_each, collected per segment and merged, with no bound and no
// floor shared between segments. What the pruned search is checked against, by the tests and the
// library benchmark. Test-only; any thread, with the caller's searcher.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "trovex/collector/top_score_collector.h"
#include "trovex/core/query.h"
#include "trovex/reader/searcher.h"

namespace trovex::testing {

// The `top_n` best hits in ranking order and the count of all matches; the first error of a
// weight or a walk.
inline Result<TopAndCount> exhaustive_top_and_count(const Searcher& searcher, const Query& query, uint64_t top_n) {
  TROVEX_ASSIGN_OR_RETURN(auto weight, query.weight(ScoringMode::enabled(searcher)));
  std::vector<std::vector<Hit>> lists;
  uint64_t count = 0;
  for (uint32_t ordinal = 0; ordinal < searcher.segment_readers().size(); ++ordinal) {
    const SegmentReader& reader = searcher.segment_reader(ordinal);
    const StoredBitset* alive = reader.alive_bitset() ? &reader.alive_bitset()->bitset() : nullptr;
    TopAndCountSegmentCollector collector(TopScoreCollector(top_n), ordinal, alive);
    TROVEX_RETURN_IF_ERROR(weight->for_each(reader, [&](DocId d, Score score) { collector.collect(d, score); }));
    auto [hits, n] = std::move(collector).finish();
    lists.push_back(std::move(hits));
    count += n;
  }
  TopAndCount answer;
  answer.hits = TopScoreCollector(top_n).merge_results(lists);
  answer.count = count;
  return answer;
}

// Each hit as "segment:document:score bits", the form two answers are compared in.
inline std::vector<std::string> hit_texts(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  out.reserve(hits.size());
  for (const Hit& hit : hits) {
    out.push_back(std::to_string(hit.doc.segment_ordinal) + ":" + std::to_string(hit.doc.doc) + ":" +
                  std::to_string(std::bit_cast<uint32_t>(hit.score)));
  }
  return out;
}

}  // namespace trovex::testing
