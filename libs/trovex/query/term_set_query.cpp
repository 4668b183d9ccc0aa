/*
 * Groups terms by field when the query is made, then turns each group into a key set that an
 * automaton matches, with the fields joined as optional clauses. Sorting and removing repeats up
 * front serves the set build, which needs strictly ascending keys.
 */
#include "trovex/query/term_set_query.h"

#include <algorithm>

#include "trovex-common/debug_text.h"
#include "trovex-fst/fst_builder.h"
#include "trovex/query/automaton_match_weight.h"
#include "trovex/query/boolean_weight.h"
#include "trovex/query/searcher_statistics.h"
#include "trovex/schema/schema.h"

namespace trovex {

TermSetQuery term_set_query_new(std::vector<Term> terms) {
  std::map<Field, std::vector<Term>> terms_map;
  for (Term& term : terms) terms_map[term.field()].push_back(std::move(term));
  for (auto& [field, list] : terms_map) {
    std::sort(list.begin(), list.end());
    // unique only drops neighbours, so the sort has to come first.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return TermSetQuery(std::move(terms_map));
}

std::string TermSetQuery::debug() const {
  std::string text = "TermSetQuery { terms_map: {";
  bool first_field = true;
  for (const auto& [field, terms] : terms_map_) {
    if (!first_field) text += ", ";
    first_field = false;
    text += field.debug() + ": [";
    for (size_t i = 0; i < terms.size(); ++i) text += (i ? ", " : "") + terms[i].debug();
    text += "]";
  }
  return text + "} }";
}

Result<std::unique_ptr<Weight>> TermSetQuery::weight(const ScoringMode& mode) const {
  const Schema& schema = scoring_mode_schema(mode);
  std::vector<ClauseWeight> clauses;
  for (const auto& [field, terms] : terms_map_) {
    const FieldEntry& entry = schema.get_field_entry(field);
    // The first field without an index fails the whole query, even if others could match.
    if (!entry.field_type.is_indexed()) {
      return EngineError::schema_error("Field " + debug_quote(entry.name) + " is not indexed.");
    }
    std::vector<std::vector<uint8_t>> keys;
    keys.reserve(terms.size());
    // Keys hold the value bytes without the type code the list was sorted by. Text "a" followed by
    // the u64 5 is in order as terms but not as bytes, and the build below then fails.
    for (const Term& term : terms) keys.emplace_back(term.payload().begin(), term.payload().end());
    fst::FstResult<fst::Fst> set = fst::build_fst_set(keys);
    if (!set.ok()) return EngineError::io(IoError::custom(IoErrorKind::Other, set.error().display()));
    SharedTermAutomaton automaton =
        std::make_shared<const fst::FstSetAutomaton>(std::make_shared<const fst::Fst>(std::move(set).value()));
    clauses.emplace_back(ClauseKind::Should,
                         std::make_unique<AutomatonMatchWeight>(std::move(automaton), std::nullopt, field));
  }
  // At least 1 clause must match and scoring is off; with no fields there are no clauses, and
  // nothing matches.
  return std::unique_ptr<Weight>(std::make_unique<BooleanWeight<NoScoreAccumulator>>(
      std::move(clauses), 1, false, make_no_score_accumulator));
}

void TermSetQuery::visit_terms(const TermVisitor& visitor) const {
  for (const auto& [field, terms] : terms_map_) {
    for (const Term& term : terms) visitor(term, false);
  }
}

}  // namespace trovex
