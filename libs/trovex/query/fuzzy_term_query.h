// FuzzyTermQuery: the documents whose field holds a term within a small Levenshtein distance of
// the query text (in prefix mode, a term that begins with such a text). Every match scores the
// boost. The DFA is built per weight from the process-wide builder of its (distance,
// transposition) pair. Immutable; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trovex-fst/levenshtein_builder_slots.h"
#include "trovex/core/query.h"
#include "trovex/query/automaton_match_weight.h"
#include "trovex/schema/term.h"

namespace trovex {

class FuzzyTermQuery final : public Query {
 public:
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix)
      : term_(std::move(term)), distance_(distance), transposition_cost_one_(transposition_cost_one), prefix_(prefix) {}

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<FuzzyTermQuery>(*this); }
  // FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one: true, prefix: false }
  std::string debug() const override;
  // An AutomatonMatchWeight, or InvalidArgument for a distance of 3 or more, a term that is not
  // text, or text bytes that are not UTF-8. The mode is not looked at.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // Highlights nothing: the matching terms are not known up front.
  void visit_terms(const TermVisitor&) const override {}

  // The weight with the builder taken from `slots` (the tests count the builders made).
  Result<std::unique_ptr<AutomatonMatchWeight>> automaton_weight(fst::LevenshteinBuilderSlots& slots) const;

  const Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

// For a JSON term, the type of the value after its path (the code after the first 0 byte); none
// for another type or a JSON term without a 0 byte. Fatal for a JSON term ending in its 0 byte,
// an unknown value type code, or an unknown term type code.
std::optional<TermType> term_json_value_type(const Term& term);

}  // namespace trovex
