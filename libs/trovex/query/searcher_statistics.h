// The searcher as the BM25 statistics source of a scoring-enabled weight, and the schema a
// weight reads from either scoring mode. Borrowed views; valid while the searcher is.
#pragma once

#include "trovex/core/corpus_statistics.h"
#include "trovex/core/query.h"
#include "trovex/reader/searcher.h"

namespace trovex {

class SearcherStatistics final : public CorpusStatistics {
 public:
  explicit SearcherStatistics(const Searcher& searcher) : searcher_(searcher) {}

  Result<uint64_t> total_tokens(Field field) const override { return searcher_.total_tokens(field); }
  Result<uint64_t> total_docs() const override { return searcher_.total_docs(); }
  Result<uint64_t> doc_freq(const Term& term) const override { return searcher_.doc_freq(term); }

 private:
  const Searcher& searcher_;
};

// The searcher's schema with scoring enabled, the mode's own otherwise.
inline const Schema& scoring_mode_schema(const ScoringMode& mode) {
  return mode.is_scoring_enabled() ? mode.searcher()->schema() : *mode.schema();
}

}  // namespace trovex
