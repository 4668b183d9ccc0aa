/*
 * Runs term set queries from construction through weight and scorer against one small segment that
 * the tests share. The expected documents follow from the terms added to that segment, and further
 * tests look at the grouped term lists and at the errors weight reports.
 */
#include "trovex/query/term_set_query.h"

#include <gtest/gtest.h>

#include "trovex/query/automaton_match_weight.h"
#include "trovex/query/boolean_weight.h"
#include "trovex/reader/segment_reader.h"
#include "trovex/schema/schema.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

// body (0) and title (1) are indexed, code (2) is not.
const SegmentReader& segment() {
  // Built once, on first use. The fixture inside is static as well and finishes construction
  // before the reader does, so it is destroyed after it.
  static const SegmentReader reader = [] {
    static testing::IndexFixture fixture;
    fixture.schema_json("[" + testing::text_field_json("body") + "," + testing::text_field_json("title") +
                        R"(,{"name":"code","type":"text","options":{"stored":true,"fast":false}}])");
    // Within body each document holds a single term, so a match shows which term was found. "abc"
    // is in both fields with different documents, which would expose a query that mixed fields up.
    fixture.add_segment(testing::WholeSegment("000000000000000000000000000000f2", 10)
                            .add_term(0, "ab", {1})
                            .add_term(0, "abc", {2, 3})
                            .add_term(0, "abd", {4})
                            .add_term(1, "abc", {5})
                            .add_term(1, "zed", {3, 6})
                            .store_documents(false)
                            .build());
    fixture.write();
    Index index = Index::open_in_dir(fixture.path()).value();
    return SegmentReader::open(index.segment(index.read_meta_file().value().at(0))).value();
  }();
  return reader;
}

std::vector<std::pair<DocId, Score>> matches(const TermSetQuery& query, Score boost) {
  // Scoring is disabled, but the mode still carries the schema in which weight looks up each
  // field.
  std::unique_ptr<Weight> weight = query.weight(ScoringMode::disabled(segment().schema())).value();
  std::unique_ptr<Scorer> scorer = weight->scorer(segment(), boost).value();
  std::vector<std::pair<DocId, Score>> out;
  for (DocId doc = scorer->doc(); doc != END_OF_DOCS; doc = scorer->advance()) out.emplace_back(doc, scorer->score());
  return out;
}

Term text(uint32_t field, const char* value) { return term_from_field_text(Field(field), value); }

using Matches = std::vector<std::pair<DocId, Score>>;

TEST(TermSetQuery, OneFieldMatchesItsSetWithTheBoost) {
  // "ab" and "abd" are walked past; "abce" is not in the dictionary.
  const TermSetQuery query = term_set_query_new({text(0, "abc"), text(0, "abce"), text(0, "abc"), text(0, "ab")});
  // "ab" gives document 1 and "abc" gives 2 and 3, once each despite the repeated term. With a
  // single field the score is the boost itself.
  EXPECT_EQ(matches(query, 2.0f), (Matches{{1, 2.0f}, {2, 2.0f}, {3, 2.0f}}));
  std::unique_ptr<Weight> weight = query.weight(ScoringMode::disabled(segment().schema())).value();
  EXPECT_EQ(weight->count(segment()).value(), 3u);
}

TEST(TermSetQuery, TwoFieldsScoreOneAndNoFieldMatchesNothing) {
  const TermSetQuery query = term_set_query_new({text(1, "zed"), text(0, "abd"), text(1, "abc")});
  // Title gives 5 for "abc" and 3 and 6 for "zed", body gives 4 for "abd". Across two fields the
  // score is 1.0 and the boost of 2.0 does not show.
  EXPECT_EQ(matches(query, 2.0f), (Matches{{3, 1.0f}, {4, 1.0f}, {5, 1.0f}, {6, 1.0f}}));
  // Without terms there is no field and so no clause, which is an empty result and not an error.
  EXPECT_TRUE(matches(term_set_query_new({}), 1.0f).empty());
  std::unique_ptr<Weight> weight = query.weight(ScoringMode::disabled(segment().schema())).value();
  // The cast gives null for any other weight type, so it is asserted before use.
  const auto* boolean = dynamic_cast<const BooleanWeight<NoScoreAccumulator>*>(weight.get());
  ASSERT_NE(boolean, nullptr);
  EXPECT_EQ(boolean->minimum_number_should_match(), 1u);
  EXPECT_FALSE(boolean->scoring_enabled());
}

TEST(TermSetQuery, SortsWholeTermsAndDeduplicates) {
  const TermSetQuery query = term_set_query_new({text(0, "b"), term_from_field_u64(Field(0), 5), text(0, "a"), text(0, "b")});
  const std::vector<Term>& terms = query.terms_map().at(Field(0));
  // Four terms go in and the second "b" is dropped.
  ASSERT_EQ(terms.size(), 3u);
  // Type code 's' before 'u', although the u64's value bytes sort before "a".
  EXPECT_EQ(terms[0], text(0, "a"));
  EXPECT_EQ(terms[1], text(0, "b"));
  EXPECT_EQ(terms[2].type(), TermType::U64);
  std::vector<Term> visited;
  query.visit_terms([&](const Term& term, bool positions) {
    EXPECT_FALSE(positions);
    visited.push_back(term);
  });
  // Visiting follows the stored, sorted order, not the order in which the terms were given.
  EXPECT_EQ(visited, terms);
  EXPECT_EQ(term_set_query_new({text(1, "x")}).debug(),
            "TermSetQuery { terms_map: {Field(1): [" + text(1, "x").debug() + "]} }");
}

TEST(TermSetQuery, RefusesUnindexedFieldsAndUnorderedValueBytes) {
  // Building the query succeeds; the field is only checked against the schema in weight.
  Result<std::unique_ptr<Weight>> unindexed =
      term_set_query_new({text(2, "abc")}).weight(ScoringMode::disabled(segment().schema()));
  ASSERT_FALSE(unindexed.ok());
  EXPECT_EQ(unindexed.error().kind(), EngineErrorKind::SchemaError);
  EXPECT_NE(unindexed.error().display().find("Field \"code\" is not indexed."), std::string::npos);

  // Field 0 is indexed, so this passes the schema check and fails later, when the set is built:
  // the text sorts first by type code, but its bytes are greater than those of the u64.
  Result<std::unique_ptr<Weight>> mixed = term_set_query_new({text(0, "a"), term_from_field_u64(Field(0), 5)})
                                              .weight(ScoringMode::disabled(segment().schema()));
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().kind(), EngineErrorKind::IoError);
  // The set builder's own message is carried inside the IoError.
  EXPECT_NE(mixed.error().display().find("out-of-order"), std::string::npos) << mixed.error().display();
}

}  // namespace
}  // namespace trovex
