/*
 * Builds a phrase prefix query by sorting its terms and splitting off the last as the prefix, and
 * computes where a prefix's byte range ends.
 */
#include "trovex/query/phrase_prefix_query.h"

namespace trovex {

Result<PhrasePrefixQuery> phrase_prefix_query_new(std::vector<PhraseTerm> terms) {
  if (terms.empty()) return EngineError::invalid_argument(kPhrasePrefixNoTermsText);
  TROVEX_ASSIGN_OR_RETURN(const Field field, sort_phrase_terms(terms));
  // Sorting must come first, so that the last entry has the largest offset; it is moved out before
  // pop_back destroys it.
  PhraseTerm prefix = std::move(terms.back());
  terms.pop_back();
  return PhrasePrefixQuery(field, std::move(terms), std::move(prefix));
}

std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> value) {
  std::vector<uint8_t> successor(value.begin(), value.end());
  while (!successor.empty() && successor.back() == 0xFF) successor.pop_back();
  if (successor.empty()) return std::nullopt;
  // Cannot wrap, because trailing 0xFF bytes are gone.
  ++successor.back();
  return successor;
}

std::string PhrasePrefixQuery::debug() const {
  return "PhrasePrefixQuery { field: " + field_.debug() + ", phrase_terms: " + phrase_terms_debug(phrase_terms_) +
         ", prefix: (" + std::to_string(prefix_.offset) + ", " + prefix_.term.debug() +
         "), max_expansions: " + std::to_string(max_expansions_) + " }";
}

}  // namespace trovex
