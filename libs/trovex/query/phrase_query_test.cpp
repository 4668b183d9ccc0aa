/*
 * Checks how a phrase query is built, refused, printed and visited. The helpers make terms from an
 * offset and a text, and compare the outcome as plain strings, so no index or segment is needed.
 */
#include "trovex/query/phrase_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trovex {
namespace {

PhraseTerm at(uint64_t offset, std::string_view text, uint32_t field = 0) {
  return {offset, term_from_field_text(Field(field), text)};
}

// Takes the payload bytes alone, so comparisons show the order of the texts and leave the field
// out.
std::vector<std::string> texts_of(const std::vector<PhraseTerm>& terms) {
  std::vector<std::string> out;
  for (const PhraseTerm& t : terms) out.emplace_back(t.term.payload().begin(), t.term.payload().end());
  return out;
}

void expect_refused(const EngineError& error, const std::string& text) {
  EXPECT_EQ(error.kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(error.text(), text);
}

TEST(PhraseQuery, SortsByOffsetKeepingTheGivenOrderOfEqualOffsets) {
  // The two terms at offset 2 come as c, then b. A sort that also compared texts would swap them,
  // so the expected a, x, c, b pins the stable order.
  const Result<PhraseQuery> query = phrase_query_new({at(2, "c"), at(0, "a"), at(2, "b"), at(1, "x")}, 3);
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(texts_of(query->phrase_terms()), (std::vector<std::string>{"a", "x", "c", "b"}));
  EXPECT_EQ(query->field(), Field(0));
  EXPECT_EQ(query->slop(), 3u);
}

TEST(PhraseQuery, RefusesTooFewTermsAndMixedFields) {
  // The empty list also shows that the count is checked before the first term is read.
  expect_refused(phrase_query_new({}, 0).error(), kPhraseTooFewTermsText);
  expect_refused(phrase_query_new({at(0, "a")}, 0).error(), kPhraseTooFewTermsText);
  // The field comes from the first term after sorting.
  expect_refused(phrase_query_new({at(1, "b", 1), at(0, "a", 2)}, 0).error(), kPhraseMixedFieldsText);
  EXPECT_EQ(std::string(kPhraseTooFewTermsText), "A phrase query is required to have strictly more than one term.");
  EXPECT_EQ(std::string(kPhraseMixedFieldsText), "All terms from a phrase query must belong to the same field");
}

TEST(PhraseQuery, DebugTextAndVisitedTerms) {
  // Given in reverse order, so both the text and the visit must show the sorted terms.
  const Result<PhraseQuery> query = phrase_query_new({at(1, "b", 3), at(0, "a", 3)}, 2);
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query->debug(),
            "PhraseQuery { field: Field(3), phrase_terms: [(0, Term(field=3, type=Str, \"a\")), "
            "(1, Term(field=3, type=Str, \"b\"))], slop: 2 }");

  std::vector<std::string> visited;
  phrase_visit_terms(query->phrase_terms(), [&](const Term& term, bool needs_positions) {
    EXPECT_TRUE(needs_positions);
    visited.push_back(term.debug());
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"Term(field=3, type=Str, \"a\")", "Term(field=3, type=Str, \"b\")"}));
}

}  // namespace
}  // namespace trovex
