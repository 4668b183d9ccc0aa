// TermSetQuery: the documents holding any of a given set of terms, per field, without scoring them
// one by one. Each field's terms become a small in-memory Fst that drives an automaton walk of
// the field's term dictionary; the fields are ORed by a boolean weight that does not score.
// Immutable; any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trovex/core/query.h"
#include "trovex/schema/term.h"

namespace trovex {

class TermSetQuery final : public Query {
 public:
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<TermSetQuery>(*this); }
  // TermSetQuery { terms_map: {Field(0): [Term(...), Term(...)]} }
  std::string debug() const override;
  // A no-score BooleanWeight with one Should clause per field; SchemaError "Field \"{name}\" is
  // not indexed." for a field without an index; IoError when a field's value bytes are not
  // strictly ascending (terms of one field with different types).
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // Every term of every field, without positions.
  void visit_terms(const TermVisitor& visitor) const override;

  const std::map<Field, std::vector<Term>>& terms_map() const { return terms_map_; }

 private:
  friend TermSetQuery term_set_query_new(std::vector<Term> terms);
  explicit TermSetQuery(std::map<Field, std::vector<Term>> terms_map) : terms_map_(std::move(terms_map)) {}

  std::map<Field, std::vector<Term>> terms_map_;
};

// Groups the terms by field, each field's list sorted as whole terms (type code, then value) and
// without repeats.
TermSetQuery term_set_query_new(std::vector<Term> terms);

}  // namespace trovex
