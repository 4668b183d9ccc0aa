/*
 * Tests how a phrase prefix query is built and refused, and the upper end of a prefix's byte
 * range. Small helpers build terms, read back their text and check an error's kind and wording.
 */
#include "trovex/query/phrase_prefix_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace trovex {
namespace {

PhraseTerm at(uint64_t offset, std::string_view text, uint32_t field = 0) {
  return {offset, term_from_field_text(Field(field), text)};
}

std::vector<std::string> texts_of(const std::vector<PhraseTerm>& terms) {
  std::vector<std::string> out;
  // Copies the payload bytes as they are, so the terms compare as plain strings.
  for (const PhraseTerm& t : terms) out.emplace_back(t.term.payload().begin(), t.term.payload().end());
  return out;
}

void expect_refused(const EngineError& error, const std::string& text) {
  EXPECT_EQ(error.kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(error.text(), text);
}

TEST(PhrasePrefixQuery, LastOffsetIsThePrefix) {
  // The terms are given in reverse, so taking the last one without sorting would make "hello" the
  // prefix.
  const Result<PhrasePrefixQuery> query = phrase_prefix_query_new({at(1, "wo"), at(0, "hello")});
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(texts_of(query->phrase_terms()), (std::vector<std::string>{"hello"}));
  EXPECT_EQ(query->prefix(), at(1, "wo"));
  EXPECT_EQ(query->max_expansions(), 50u);
  EXPECT_EQ(query->debug(),
            "PhrasePrefixQuery { field: Field(0), phrase_terms: [(0, Term(field=0, type=Str, \"hello\"))], "
            "prefix: (1, Term(field=0, type=Str, \"wo\")), max_expansions: 50 }");

  // A single term becomes the prefix and leaves the phrase empty, which is accepted.
  const Result<PhrasePrefixQuery> single = phrase_prefix_query_new({at(0, "wor")});
  ASSERT_TRUE(single.ok());
  EXPECT_TRUE(single->phrase_terms().empty());
  EXPECT_EQ(single->prefix(), at(0, "wor"));

  // Only the phrase terms are visited: the prefix is not a term of the index.
  std::vector<std::string> visited;
  phrase_visit_terms(query->phrase_terms(), [&](const Term& term, bool) { visited.push_back(term.debug()); });
  EXPECT_EQ(visited, (std::vector<std::string>{"Term(field=0, type=Str, \"hello\")"}));
}

TEST(PhrasePrefixQuery, RefusesNoTermsAndMixedFields) {
  expect_refused(phrase_prefix_query_new({}).error(), kPhrasePrefixNoTermsText);
  // The offsets are in order here, so only the differing fields 0 and 1 can cause the refusal.
  expect_refused(phrase_prefix_query_new({at(0, "a", 0), at(1, "b", 1)}).error(), kPhraseMixedFieldsText);
  EXPECT_EQ(std::string(kPhrasePrefixNoTermsText), "A phrase prefix query is required to have at least one term.");
}

TEST(PrefixSuccessor, RaisesTheLastByteBelowTrailingFFs) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    Bytes value;
    std::optional<Bytes> successor;
  };
  // Dropping comes before raising: {'a', 0xFF} loses its last byte and 'a' becomes 'b'. A result
  // may itself end in 0xFF, when 0xFE is raised.
  const std::vector<Case> cases = {
      {{'a', 'b'}, Bytes{'a', 'c'}},
      {{'a', 0xFF}, Bytes{'b'}},
      {{'a', 0xFE, 0xFF, 0xFF}, Bytes{'a', 0xFF}},
      {{0xFF, 0xFF}, std::nullopt},
      {{}, std::nullopt},
      {{'w', 'o', 'r'}, Bytes{'w', 'o', 's'}},
  };
  for (const Case& c : cases) EXPECT_EQ(prefix_successor(c.value), c.successor);
}

}  // namespace
}  // namespace trovex
