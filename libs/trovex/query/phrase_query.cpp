/*
 * Builds phrase query values and prints them. phrase_query_new checks the number of terms, then
 * has them sorted and their field compared, so the query it returns holds two or more terms of one
 * field in ascending offset order.
 */
#include "trovex/query/phrase_query.h"

#include <algorithm>

namespace trovex {

Result<Field> sort_phrase_terms(std::vector<PhraseTerm>& terms) {
  std::stable_sort(terms.begin(), terms.end(),
                   [](const PhraseTerm& a, const PhraseTerm& b) { return a.offset < b.offset; });
  // Read after the sort, so the reference field is that of the term with the lowest offset.
  const Field field = terms.front().term.field();
  for (const PhraseTerm& phrase_term : terms) {
    if (phrase_term.term.field() != field) return EngineError::invalid_argument(kPhraseMixedFieldsText);
  }
  return field;
}

Result<PhraseQuery> phrase_query_new(std::vector<PhraseTerm> terms, uint32_t slop) {
  // Must come before the sort helper, which calls front() and so needs a term.
  if (terms.size() < 2) return EngineError::invalid_argument(kPhraseTooFewTermsText);
  TROVEX_ASSIGN_OR_RETURN(const Field field, sort_phrase_terms(terms));
  return PhraseQuery(field, std::move(terms), slop);
}

std::string phrase_terms_debug(std::span<const PhraseTerm> terms) {
  std::string out = "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + std::to_string(terms[i].offset) + ", " + terms[i].term.debug() + ")";
  }
  return out + "]";
}

std::string PhraseQuery::debug() const {
  return "PhraseQuery { field: " + field_.debug() + ", phrase_terms: " + phrase_terms_debug(phrase_terms_) +
         ", slop: " + std::to_string(slop_) + " }";
}

}  // namespace trovex
