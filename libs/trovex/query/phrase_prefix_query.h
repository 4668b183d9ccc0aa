// PhrasePrefixQuery: a phrase followed by a word that begins with a prefix, as while the user is
// still typing the last word. This file holds the query value, its construction refusals and the
// prefix's exclusive upper end. Immutable after construction; copies are deep; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/query/phrase_query.h"
#include "trovex/schema/field.h"

namespace trovex {

inline constexpr const char* kPhrasePrefixNoTermsText = "A phrase prefix query is required to have at least one term.";
// The most terms a prefix expands to in one segment; bounds the cost of very short prefixes.
inline constexpr uint32_t kPhrasePrefixMaxExpansions = 50;

class PhrasePrefixQuery final : public Query {
 public:
  Field field() const { return field_; }
  // Every term but the one with the largest offset, in ascending offset order; may be empty.
  const std::vector<PhraseTerm>& phrase_terms() const { return phrase_terms_; }
  // The term with the largest offset; its payload is the prefix.
  const PhraseTerm& prefix() const { return prefix_; }
  uint32_t max_expansions() const { return max_expansions_; }

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<PhrasePrefixQuery>(*this); }
  // PhrasePrefixQuery { field: Field(0), phrase_terms: [...], prefix: (1, Term(...)), max_expansions: 50 }
  std::string debug() const override;
  // One term: a term range over the prefix. Otherwise SchemaError when the field records no
  // positions, and the statistics' errors with scoring.
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // The phrase terms only: the prefix is no term of any document.
  void visit_terms(const TermVisitor& visitor) const override { phrase_visit_terms(phrase_terms_, visitor); }

 private:
  friend Result<PhrasePrefixQuery> phrase_prefix_query_new(std::vector<PhraseTerm> terms);
  PhrasePrefixQuery(Field field, std::vector<PhraseTerm> phrase_terms, PhraseTerm prefix)
      : field_(field), phrase_terms_(std::move(phrase_terms)), prefix_(std::move(prefix)) {}

  Field field_;
  std::vector<PhraseTerm> phrase_terms_;
  PhraseTerm prefix_;
  uint32_t max_expansions_ = kPhrasePrefixMaxExpansions;
};

// Sorts the terms by offset (stably) and takes the last as the prefix. InvalidArgument
// kPhrasePrefixNoTermsText for an empty list, kPhraseMixedFieldsText for terms of two fields.
[[nodiscard]] Result<PhrasePrefixQuery> phrase_prefix_query_new(std::vector<PhraseTerm> terms);

// The exclusive upper end of the byte strings that start with `value`: trailing 0xFF bytes
// dropped, then the last byte raised by one. None when nothing is left (the range is open above).
std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> value);

}  // namespace trovex
