// Query: what a search asks for; it builds a Weight per search and names its terms. Queries are
// immutable and shared between threads. ScoringMode is the argument of every weight building.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "trovex-common/result.h"
#include "trovex/core/engine_fwd.h"
#include "trovex/core/explanation.h"
#include "trovex/core/weight.h"

namespace trovex {

// A hit: (segment ordinal, document within the segment). Hits rank by score descending, then by
// this pair ascending.
struct DocLocator {
  uint32_t segment_ordinal = 0;
  DocId doc = 0;
  friend auto operator<=>(const DocLocator&, const DocLocator&) = default;
};

// Scoring enabled carries the searcher, which is also the corpus-statistics source; scoring
// disabled carries the schema and optionally the searcher. Borrowed for the building call only.
class ScoringMode {
 public:
  static ScoringMode enabled(const Searcher& searcher) { return ScoringMode(true, &searcher, nullptr); }
  static ScoringMode disabled(const Schema& schema, const Searcher* searcher = nullptr) {
    return ScoringMode(false, searcher, &schema);
  }

  bool is_scoring_enabled() const { return scoring_enabled_; }
  // Enabled: always set; disabled: may be null.
  const Searcher* searcher() const { return searcher_; }
  // Disabled only; null when scoring is enabled (the schema then comes from the searcher).
  const Schema* schema() const { return schema_; }

 private:
  ScoringMode(bool enabled, const Searcher* searcher, const Schema* schema)
      : scoring_enabled_(enabled), searcher_(searcher), schema_(schema) {}

  bool scoring_enabled_;
  const Searcher* searcher_;
  const Schema* schema_;
};

// Called once per term a query holds, in the query's own order; `needs_positions` for phrase terms.
using TermVisitor = std::function<void(const Term& term, bool needs_positions)>;

class Query;

// The shared forms of Query::explain and Query::count, walking the searcher's segments; defined
// beside the searcher (trovex/reader), which every query user links.
// Explain: the weight with scoring enabled, then its explain on the locator's segment;
// InvalidArgument when the locator lies outside the searcher.
Result<ScoreExplanation> query_default_explain(const Query& query, const Searcher& searcher, DocLocator address);
// Count: the weight with scoring disabled, its per-segment alive counts summed.
Result<uint64_t> query_default_count(const Query& query, const Searcher& searcher);

// Operations in slot order. The concrete type is told by dynamic_cast.
class Query {
 public:
  virtual ~Query() = default;

  // A deep copy (sub-queries cloned through their own clone_boxed).
  virtual std::unique_ptr<Query> clone_boxed() const = 0;
  // The developer's form, e.g. "TermQuery(Term(field=0, type=Str, \"a\"))".
  virtual std::string debug() const = 0;
  virtual Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const = 0;
  virtual Result<ScoreExplanation> explain(const Searcher& searcher, DocLocator address) const {
    return query_default_explain(*this, searcher, address);
  }
  // Matching alive documents over every segment of the searcher.
  virtual Result<uint64_t> count(const Searcher& searcher) const { return query_default_count(*this, searcher); }
  // Calls the visitor with each term of the query; queries without terms call nothing.
  virtual void visit_terms(const TermVisitor& visitor) const = 0;
};

}  // namespace trovex
