/*
 * Parses quoted phrases with slop, prefix and boost marks against the schema of the library index
 * and compares the printed query or error. Most checks go through a parser built by hand from the
 * schema text, with one default field so that unnamed phrases land there. The last test writes a
 * real index and takes the parser from it, then expects the same defaults and the same kind of
 * output.
 */
#include "trovex/queryparser/query_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex/index/index.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/phrase_prefix_query.h"
#include "trovex/query/term_query.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/installed_schema.h"

namespace trovex {
namespace {

// The library index's schema: "body" (default tokenizer, positions) and "title_raw" (raw, one
// token of the whole text, no positions) among others.
Schema installed_schema() { return schema_deserialize_text(testing::installed_schema_json()).value(); }

// The field name must exist in the schema, since the lookup is unwrapped. The parser keeps its own
// schema member, which the tests use to find field ids.
QueryParser library_parser(std::string_view default_field) {
  Schema schema = installed_schema();
  const Field field = schema.find_field_by_name(default_field).value();
  return QueryParser{{field}, schema, TokenizerManager(), {}, {}, ClauseKind::Should};
}

// The query's debug text, or the error's debug form.
std::string parsed(const QueryParser& parser, std::string_view text) {
  QueryParseResult result = query_parser_parse(parser, text);
  if (!result.ok()) return query_text_error_debug(result.error());
  return result.value()->debug();
}

TEST(QueryParser, LibraryPhraseFormsOnTheBodyField) {
  const QueryParser parser = library_parser("body");
  const Field body = parser.schema.find_field_by_name("body").value();
  // The expected texts below spell out field=2, so a schema with another order should stop the
  // test here and not fail in every row.
  ASSERT_EQ(body.field_id(), 2u);
  struct Case {
    std::string text;
    std::string expected;
  };
  // The number of tokens picks the query: none gives EmptyQuery, one a TermQuery without the slop,
  // and more a PhraseQuery. With the star, the last token moves out of the phrase terms and
  // becomes the prefix, keeping its position 1.
  const Case cases[] = {
      {R"("Grace Abounding"~5)",
       R"(PhraseQuery { field: Field(2), phrase_terms: [(0, Term(field=2, type=Str, "grace")), )"
       R"((1, Term(field=2, type=Str, "abounding"))], slop: 5 })"},
      {R"("the lord is"~10)",
       R"(PhraseQuery { field: Field(2), phrase_terms: [(0, Term(field=2, type=Str, "the")), )"
       R"((1, Term(field=2, type=Str, "lord")), (2, Term(field=2, type=Str, "is"))], slop: 10 })"},
      {R"("Faith"~5)", R"(TermQuery(Term(field=2, type=Str, "faith")))"},
      {R"("..."~5)", "EmptyQuery"},
      {R"("a b"*^2.0)",
       R"(Boost(query=PhrasePrefixQuery { field: Field(2), phrase_terms: [(0, Term(field=2, type=Str, "a"))], )"
       R"(prefix: (1, Term(field=2, type=Str, "b")), max_expansions: 50 }, boost=2))"},
      // Escaped quotes and backslashes are text inside the phrase; the tokenizer drops them.
      {R"("say \"amen\" now"~5)",
       R"(PhraseQuery { field: Field(2), phrase_terms: [(0, Term(field=2, type=Str, "say")), )"
       R"((1, Term(field=2, type=Str, "amen")), (2, Term(field=2, type=Str, "now"))], slop: 5 })"},
      {R"("back\\slash"~5)",
       R"(PhraseQuery { field: Field(2), phrase_terms: [(0, Term(field=2, type=Str, "back")), )"
       R"((1, Term(field=2, type=Str, "slash"))], slop: 5 })"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(parser, c.text), c.expected) << c.text;

  const QueryParseResult one_word = query_parser_parse(parser, R"("Faith"~5)");
  ASSERT_TRUE(one_word.ok());
  // The pointer is borrowed from one_word, which must stay alive while term_query is used.
  const auto* term_query = dynamic_cast<const TermQuery*>(one_word.value().get());
  ASSERT_NE(term_query, nullptr);
  // The field has positions, yet a one-word phrase asks for frequencies alone, as there is no
  // second word to compare positions with. The debug text does not show the level, hence the cast.
  EXPECT_EQ(term_query->record_level(), RecordLevel::WithFreqs);
}

// The raw tokenizer returns the whole text as one token, so even two words leave nothing to stand
// before the prefix.
TEST(QueryParser, PrefixPhraseOnAOneTokenFieldNeedsTwoTerms) {
  const QueryParser parser = library_parser("title_raw");
  EXPECT_EQ(parsed(parser, R"("grace abounding"*^2.0)"), R"(PrefixNeedsTwoTerms("grace abounding", "raw"))");
  // Escapes are removed before the tokenizer sees the text.
  const QueryParseResult result = query_parser_parse(parser, R"("a \"b\" \\c"*^2.0)");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, QueryTextErrorKind::PrefixNeedsTwoTerms);
  // The error carries the unescaped literal: each \" has become a quote and the double backslash a
  // single one.
  EXPECT_EQ(result.error().text, R"(a "b" \c)");
}

TEST(QueryParser, IndexHelperTakesTheSchemaAndTokenizersOfTheIndex) {
  testing::IndexFixture fixture;
  // The schema has to be set before write(), and the index can be opened only after the files
  // exist.
  fixture.schema_json(testing::installed_schema_json());
  fixture.write();
  const Index index = Index::open_in_dir(fixture.path()).value();
  const Field body = index.schema().find_field_by_name("body").value();
  // Only the default fields are passed in; the schema and the tokenizers come from the index.
  const QueryParser parser = query_parser_for_index(index, {body});
  EXPECT_EQ(parser.default_fields, std::vector<Field>{body});
  EXPECT_TRUE(parser.field_boosts.empty());
  EXPECT_TRUE(parser.fuzzy_settings.empty());
  EXPECT_EQ(parser.default_clause_kind, ClauseKind::Should);
  EXPECT_EQ(parsed(parser, "grace mercy"),
            R"(BooleanQuery { subqueries: [(Should, TermQuery(Term(field=2, type=Str, "grace"))), )"
            R"((Should, TermQuery(Term(field=2, type=Str, "mercy")))], minimum_number_should_match: 1 })");
}

}  // namespace
}  // namespace trovex
