// The resolved tree's operations, the error texts, and the parser's answers at the edges of the
// text it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex/queryparser/query_parser.h"
#include "trovex/queryparser/target_literals.h"
#include "trovex/testing/installed_schema.h"

namespace trovex {
namespace {

using Entries = std::vector<ResolvedEntry>;

// Makes a term leaf on field 0 straight from the text, with no tokenizer involved. It prints as
// Term(field=0, type=Str, "a").
ResolvedAst word(std::string_view text) { return ResolvedAst::leaf(TermLiteral{term_from_field_text(Field(0), text)}); }

// Builds a clause from any number of kind and subtree pairs, keeping their order. With no
// arguments it gives an empty clause, a case that several tests rely on.
template <typename... Pairs>
ResolvedAst clause(Pairs&&... pairs) {
  // Entries are added one by one because an initializer list would copy the trees. Each subtree is
  // moved out of its pair, so pass temporaries as the helpers below make them; a named pair would
  // lose its tree.
  Entries entries;
  (entries.emplace_back(pairs.first, std::move(pairs.second)), ...);
  return ResolvedAst::clause(std::move(entries));
}

std::pair<ClauseKind, ResolvedAst> should(ResolvedAst tree) { return {ClauseKind::Should, std::move(tree)}; }
std::pair<ClauseKind, ResolvedAst> must(ResolvedAst tree) { return {ClauseKind::Must, std::move(tree)}; }
std::pair<ClauseKind, ResolvedAst> must_not(ResolvedAst tree) { return {ClauseKind::MustNot, std::move(tree)}; }

// A tree is all negative when nothing in it can select a document. A lone term is not, and a
// clause is as long as every Must or Should member is itself all negative. Boosts are looked
// through in both directions.
TEST(ResolvedAst, AllNegative) {
  EXPECT_FALSE(resolved_ast_all_negative(word("a")));
  // An empty clause has no positive member and therefore counts as all negative. A group that
  // resolves to nothing is judged the same way.
  EXPECT_TRUE(resolved_ast_all_negative(clause()));
  // The Should member does not rescue this clause, since it holds nothing but an exclusion.
  EXPECT_TRUE(resolved_ast_all_negative(clause(must_not(word("a")), should(clause(must_not(word("b")))))));
  EXPECT_TRUE(resolved_ast_all_negative(ResolvedAst::boosted(clause(must_not(word("a"))), 2.0f)));
  EXPECT_FALSE(resolved_ast_all_negative(clause(must_not(word("a")), should(word("b")))));
  EXPECT_FALSE(resolved_ast_all_negative(clause(must_not(word("a")), must(ResolvedAst::boosted(word("b"), 2.0f)))));
}

// Simplify lifts a nested clause into its parent when the parent's kind and all the inner kinds
// are the same, Should or Must. Under MustNot nothing is lifted, because excluding an exclusion is
// not the same as a plain exclusion.
TEST(ResolvedAst, SimplifyAndTrim) {
  struct Case {
    std::string name;
    ResolvedAst tree;
    std::string simplified;
  };
  // The array is not const because the loop moves each tree into resolved_ast_simplify, which
  // leaves the tree of a case used up after its turn.
  Case cases[] = {
      {"should of shoulds flattens",
       clause(should(word("a")), should(clause(should(word("b")), should(word("c"))))),
       R"(Clause[(Should, Term(field=0, type=Str, "a")), (Should, Term(field=0, type=Str, "b")), (Should, Term(field=0, type=Str, "c"))])"},
      {"must of shoulds stays", clause(must(clause(should(word("b")), should(word("c"))))),
       R"(Clause[(Must, Clause[(Should, Term(field=0, type=Str, "b")), (Should, Term(field=0, type=Str, "c"))])])"},
      {"must of musts flattens, nested", clause(must(clause(must(clause(must(word("b")))), must(word("c"))))),
       R"(Clause[(Must, Term(field=0, type=Str, "b")), (Must, Term(field=0, type=Str, "c"))])"},
      {"must not never flattens", clause(must_not(clause(must_not(word("b"))))),
       R"(Clause[(MustNot, Clause[(MustNot, Term(field=0, type=Str, "b"))])])"},
      {"empty clauses under should and must vanish", clause(should(clause()), must(clause()), must_not(clause())),
       "Clause[(MustNot, Clause[])]"},
      {"one entry stays a clause", clause(should(word("a"))), R"(Clause[(Should, Term(field=0, type=Str, "a"))])"},
      {"boost contents are left alone", ResolvedAst::boosted(clause(should(clause(should(word("a"))))), 2.0f),
       R"(Boost(Clause[(Should, Clause[(Should, Term(field=0, type=Str, "a"))])], 2))"},
  };
  for (Case& c : cases) EXPECT_EQ(print_resolved_ast(resolved_ast_simplify(std::move(c.tree))), c.simplified) << c.name;

  // Trim goes further than simplify: an empty clause under MustNot, which simplify keeps, is
  // removed too. When nothing is left the answer is no tree at all.
  EXPECT_FALSE(resolved_ast_trim(clause(should(clause()), must_not(clause(should(clause()))))).has_value());
  const std::optional<ResolvedAst> trimmed = resolved_ast_trim(clause(should(clause()), must(word("a"))));
  ASSERT_TRUE(trimmed.has_value());
  // The surviving entry keeps its clause and its Must kind and is not unwrapped to a bare term.
  EXPECT_EQ(print_resolved_ast(*trimmed), R"(Clause[(Must, Term(field=0, type=Str, "a"))])");
  // A boost is kept whole; its empty inside converts to EmptyQuery.
  const QueryParser parser{{}, schema_deserialize_text(testing::installed_schema_json()).value(), TokenizerManager(),
                           {}, {}, ClauseKind::Should};
  EXPECT_EQ(resolved_ast_to_query(parser, ResolvedAst::boosted(clause(), 3.0f))->debug(),
            "Boost(query=EmptyQuery, boost=3)");
}

TEST(QueryTextError, DisplayTextOfEveryKind) {
  struct Case {
    QueryTextError error;
    std::string display;
  };
  const Case cases[] = {
      {QueryTextError::syntax("a AND"), "Syntax error in query: a AND"},
      {QueryTextError::unsupported("x"), "Unsupported query: x"},
      {QueryTextError::unknown_field("attrs.k"), "Unknown field: attrs.k"},
      {QueryTextError::bad_integer(NumberTextFailure::TooLarge), "Not a valid integer: value too large"},
      {QueryTextError::bad_integer(NumberTextFailure::TooSmall), "Not a valid integer: value too small"},
      {QueryTextError::bad_base64("invalid symbol at offset 1"), "Not valid Base64: invalid symbol at offset 1"},
      {QueryTextError::bad_float(NumberTextFailure::Empty), "Not a valid floating-point number: empty text"},
      {QueryTextError::bad_bool(), "Not a valid boolean: expected true or false"},
      {QueryTextError::only_exclusions(), "The query only excludes documents: add a term to search for"},
      {QueryTextError::no_default_field(), "No field was named and no default field is set"},
      {QueryTextError::not_indexed("n"), "The field n is not indexed"},
      {QueryTextError::no_positions("notes"), "The field notes has no positions indexed, so it cannot match a phrase"},
      {QueryTextError::prefix_needs_two_terms("a", "raw"),
       "A phrase prefix needs at least two terms: a gives fewer with the tokenizer raw"},
      {QueryTextError::tokenizer_not_found("missing", "odd"), "Unknown tokenizer missing for the field odd"},
      {QueryTextError::bad_date("r"), "Not a valid date: r"},
      {QueryTextError::bad_facet("ab"), "Not a valid facet: ab"},
      {QueryTextError::bad_ip_address("invalid IP address syntax"), "Not a valid IP address: invalid IP address syntax"},
  };
  // The failure message uses the debug form, which names the kind even when the display text is
  // wrong.
  for (const Case& c : cases) EXPECT_EQ(query_text_error_display(c.error), c.display) << query_text_error_debug(c.error);
}

// The members initialize in the order they are declared, and body and parser both read schema, so
// schema must stay first. GoogleTest creates a new fixture for each test, so nothing carries over
// between them.
class ParserEdges : public ::testing::Test {
 protected:
  Schema schema = schema_deserialize_text(testing::installed_schema_json()).value();
  Field body = schema.find_field_by_name("body").value();
  QueryParser parser{{body}, schema, TokenizerManager(), {}, {}, ClauseKind::Should};
};

TEST_F(ParserEdges, TextLiteralTokens) {
  TokenizerChain tokenizer = parser.tokenizers.get("default").value();
  TextFieldIndexing positions;
  positions.record = RecordLevel::WithFreqsAndPositions;
  // Folds three outcomes into one string: the error's debug text, "none" when the text gave no
  // token, or the printed literal.
  const auto literal = [&](std::string_view text, bool prefix) {
    auto made = text_field_literal("body", body, text, 0, prefix, positions, tokenizer);
    if (!made.ok()) return query_text_error_debug(made.error());
    // The outer result has succeeded here, but the optional inside may still be empty and has to
    // be tested before it is dereferenced.
    return made.value() ? print_resolved_ast(ResolvedAst::leaf(std::move(*made.value()))) : "none";
  };
  EXPECT_EQ(literal("Co-op", false),
            R"(Phrase([(0, Term(field=2, type=Str, "co")), (1, Term(field=2, type=Str, "op"))], slop=0))");
  // Text without tokens is no error in a plain literal and simply yields nothing. With the prefix
  // flag, zero tokens and one token are both refused, since a prefix needs a term before it.
  EXPECT_EQ(literal("?!", false), "none");
  EXPECT_EQ(literal("?!", true), R"(PrefixNeedsTwoTerms("?!", "default"))");
  EXPECT_EQ(literal("one", true), R"(PrefixNeedsTwoTerms("one", "default"))");
}

TEST_F(ParserEdges, LongTextsParseWithoutDeepRecursion) {
  // Each round adds two characters, so the text holds 50,000 words that all become members of one
  // clause.
  std::string words;
  while (words.size() < 100'000) words += "w ";
  QueryParseResult many = query_parser_parse(parser, words);
  ASSERT_TRUE(many.ok());
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // without comparing the whole huge text.
  EXPECT_EQ(many.value()->debug().rfind("BooleanQuery", 0), 0u);

  std::string nested;
  // 256 is the deepest nesting accepted. Each closing parenthesis below also carries a boost, so
  // every level adds a wrapper around the group inside it.
  for (int depth = 0; depth < 256; ++depth) nested += "(";
  nested += "w";
  for (int depth = 0; depth < 256; ++depth) nested += ")^2";
  EXPECT_TRUE(query_parser_parse(parser, nested).ok());
  // One more pair makes 257 levels, and the parser answers with a syntax error.
  EXPECT_EQ(query_parser_parse(parser, "(" + nested + ")").error().kind, QueryTextErrorKind::Syntax);
}

TEST_F(ParserEdges, BoostBeyondTheFloatRangeIsInfinite) {
  // The number is far above the largest float, about 3.4e38. It is valid syntax, so it is not
  // refused and becomes infinity, which prints as inf.
  QueryParseResult result = query_parser_parse(parser, "w^999999999999999999999999999999999999999999");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()->debug(), R"(Boost(query=TermQuery(Term(field=2, type=Str, "w")), boost=inf))");
}

}  // namespace
}  // namespace trovex
