// PhraseQuery: terms of one field at given relative positions, matched exactly or within a slop.
// This file holds the query value, its construction refusals and the term list forms shared with
// the phrase prefix query. Immutable after construction; copies are deep; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/core/query.h"
#include "trovex/schema/field.h"
#include "trovex/schema/term.h"

namespace trovex {

// A term and its position inside the phrase. Offsets may repeat or leave gaps.
struct PhraseTerm {
  uint64_t offset;
  Term term;

  friend bool operator==(const PhraseTerm&, const PhraseTerm&) = default;
};

inline constexpr const char* kPhraseTooFewTermsText = "A phrase query is required to have strictly more than one term.";
inline constexpr const char* kPhraseMixedFieldsText = "All terms from a phrase query must belong to the same field";

class PhraseQuery final : public Query {
 public:
  Field field() const { return field_; }
  // At least two, in ascending offset order.
  const std::vector<PhraseTerm>& phrase_terms() const { return phrase_terms_; }
  // 0 asks for the exact phrase.
  uint32_t slop() const { return slop_; }

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<PhraseQuery>(*this); }
  // PhraseQuery { field: Field(0), phrase_terms: [(0, Term(...)), (1, Term(...))], slop: 0 }
  std::string debug() const override;
  // SchemaError when the field records no positions; the statistics' errors with scoring.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  void visit_terms(const TermVisitor& visitor) const override;

 private:
  friend Result<PhraseQuery> phrase_query_new(std::vector<PhraseTerm> terms, uint32_t slop);
  PhraseQuery(Field field, std::vector<PhraseTerm> phrase_terms, uint32_t slop)
      : field_(field), phrase_terms_(std::move(phrase_terms)), slop_(slop) {}

  Field field_;
  std::vector<PhraseTerm> phrase_terms_;
  uint32_t slop_;
};

// Sorts the terms by offset (stably: equal offsets keep their given order). InvalidArgument
// kPhraseTooFewTermsText with fewer than two terms, kPhraseMixedFieldsText when a term names
// another field than the first.
[[nodiscard]] Result<PhraseQuery> phrase_query_new(std::vector<PhraseTerm> terms, uint32_t slop);

// Stable sort by offset, then the common field; InvalidArgument kPhraseMixedFieldsText otherwise.
// REQUIRES: terms not empty.
[[nodiscard]] Result<Field> sort_phrase_terms(std::vector<PhraseTerm>& terms);

// SchemaError "Applied phrase query on field \"name\", which does not have positions indexed"
// unless the field is an indexed text or JSON field recording positions.
[[nodiscard]] Status check_phrase_field(const Schema& schema, Field field);

// [(0, Term(...)), (1, Term(...))]
std::string phrase_terms_debug(std::span<const PhraseTerm> terms);

// Calls visitor(term, true) for each term in list order: phrase terms need their positions.
template <typename Visitor>
void phrase_visit_terms(std::span<const PhraseTerm> terms, Visitor&& visitor) {
  for (const PhraseTerm& phrase_term : terms) visitor(phrase_term.term, true);
}

}  // namespace trovex
