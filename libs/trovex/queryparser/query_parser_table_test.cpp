// The parser over a schema of every field type: query text in, the printed query or the error out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex-query-grammar/query_grammar.h"
#include "trovex/queryparser/query_parser.h"

namespace trovex {
namespace {

// Bundles a record level with a tokenizer name. The expected texts show what the names do:
// "default" lowercases and splits at punctuation, "raw" keeps the whole text as one token, and
// "missing" is a name the parser cannot find.
TextFieldIndexing indexing(RecordLevel record, std::string tokenizer = "default") {
  TextFieldIndexing options;
  options.record = record;
  options.tokenizer = TokenizerName{std::move(tokenizer)};
  return options;
}

// Passing std::nullopt makes a text field with no index at all, which is how "stored_only" comes
// to answer NotIndexed.
FieldType text(std::optional<TextFieldIndexing> options) {
  TextOptions text_options;
  text_options.indexing = std::move(options);
  return FieldType::text(text_options);
}

// The two flags are separate because the parser treats them differently. A field that is fast but
// not indexed refuses a single value and still accepts a range: "fast_count:5" is NotIndexed,
// "fast_count:>=5" is a RangeQuery.
FieldType numeric(FieldTypeKind kind, bool indexed, bool fast = false) {
  NumericOptions options;
  options.indexed = indexed;
  options.fast = fast;
  return FieldType::numeric(kind, options);
}

// The record level decides whether a text value of several tokens can become a phrase: "attrs" has
// positions and gives a PhraseQuery, "flat" has none and gives NoPositions.
FieldType json(RecordLevel record, bool expand_dots) {
  JsonObjectOptions options;
  options.indexing = indexing(record);
  options.expand_dots_enabled = expand_dots;
  return FieldType::json_object(options);
}

// Field ids follow this order.
Schema every_type_schema() {
  // These three types have option structs of their own. Each is marked indexed so that a single
  // value on the field yields a TermQuery and not NotIndexed.
  DateOptions date;
  date.indexed = true;
  IpAddrOptions ip;
  ip.indexed = true;
  BytesOptions bytes;
  bytes.indexed = true;
  // The position in this array is the field id, and the tests write ids as plain numbers, such as
  // tq(13, ...) for "code". Add new fields at the end, since one inserted earlier would shift
  // every id after it and break those expected texts.
  const FieldEntry entries[] = {
      {"title", text(indexing(RecordLevel::WithFreqsAndPositions))},   // 0
      {"notes", text(indexing(RecordLevel::WithFreqs))},               // 1
      {"count", numeric(FieldTypeKind::U64, true)},                    // 2
      {"delta", numeric(FieldTypeKind::I64, true)},                    // 3
      {"ratio", numeric(FieldTypeKind::F64, true)},                    // 4
      {"flag", numeric(FieldTypeKind::Bool, true)},                    // 5
      {"when", FieldType::date(date)},                                 // 6
      {"addr", FieldType::ip_addr(ip)},                                // 7
      {"data", FieldType::bytes(bytes)},                               // 8
      {"tag", FieldType::facet(FacetOptions{})},                       // 9
      {"attrs", json(RecordLevel::WithFreqsAndPositions, false)},      // 10
      {"flat", json(RecordLevel::WithFreqs, true)},                    // 11
      {"fast_count", numeric(FieldTypeKind::U64, false, true)},        // 12
      {"code", text(indexing(RecordLevel::WithFreqs, "raw"))},         // 13
      {"odd", text(indexing(RecordLevel::WithFreqs, "missing"))},      // 14
      {"stored_only", text(std::nullopt)},                             // 15
  };
  SchemaBuilder builder;
  // The add result is unwrapped so that a refused entry does not pass unnoticed. The field it
  // yields is dropped because the tests look fields up by name or by number.
  for (const FieldEntry& entry : entries) (void)builder.add_field_entry(entry).value();
  return std::move(builder).build();
}

// Builds a parser over a fresh copy of the schema. The names must exist there, because each lookup
// is unwrapped without a check. Field boosts and fuzzy settings start empty and bare words join as
// Should; tests that need something else change the returned parser.
QueryParser parser_with(std::vector<std::string> default_fields) {
  Schema schema = every_type_schema();
  std::vector<Field> fields;
  for (const std::string& name : default_fields) fields.push_back(schema.find_field_by_name(name).value());
  return QueryParser{fields, schema, TokenizerManager(), {}, {}, ClauseKind::Should};
}

// Folds both outcomes into one string, so a table row can expect a query or an error in the same
// column. A query starts with its type name and an error with its kind name.
std::string parsed(const QueryParser& parser, std::string_view text) {
  QueryParseResult result = query_parser_parse(parser, text);
  if (!result.ok()) return query_text_error_debug(result.error());
  return result.value()->debug();
}

struct Case {
  std::string text;
  std::string expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed query text tells which
// row failed.
void expect_cases(const QueryParser& parser, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(parsed(parser, c.text), c.expected) << c.text;
}

// The second argument is pasted in unchanged, so the caller supplies the type, the quotes and any
// JSON path. For example, term(2, "U64, 42") gives Term(field=2, type=U64, 42).
std::string term(int field, std::string_view type_and_value) {
  return "Term(field=" + std::to_string(field) + ", type=" + std::string(type_and_value) + ")";
}
// The word is put between quotes without escaping, so it must hold no quote or backslash. tq(0,
// "hello") gives TermQuery(Term(field=0, type=Str, "hello")).
std::string tq(int field, std::string_view word) { return "TermQuery(" + term(field, "Str, \"" + std::string(word) + "\"") + ")"; }

// The printed minimum follows from the members. When all of them are Should, at least one has to
// match and the minimum is 1; a Must or MustNot member beside them brings it to 0. The rule
// applies per level: in "a +(b c)" the inner query has 1 and the outer one 0.
TEST(QueryParserTable, ClausesBoostsAndSpecialAtoms) {
  const QueryParser parser = parser_with({"title"});
  // Boosts are floats, and a boost equal to 1 leaves no wrapper. Floats just above 1 are about
  // 0.00000012 apart, so 1.00000005 rounds to 1 and disappears, while 1.0000002 rounds to the
  // second step and stays. A boost of 0 is kept. The last row nests 300 groups, which is deeper
  // than the grammar accepts, so it comes back as a syntax error and not as a crash.
  expect_cases(parser, {
      {"", "EmptyQuery"},
      {"  ", "EmptyQuery"},
      {"Hello", tq(0, "hello")},
      {"*", "AllQuery"},
      {"hello world",
       "BooleanQuery { subqueries: [(Should, " + tq(0, "hello") + "), (Should, " + tq(0, "world") +
           ")], minimum_number_should_match: 1 }"},
      {"+hello -world",
       "BooleanQuery { subqueries: [(Must, " + tq(0, "hello") + "), (MustNot, " + tq(0, "world") +
           ")], minimum_number_should_match: 0 }"},
      {"hello -world",
       "BooleanQuery { subqueries: [(Should, " + tq(0, "hello") + "), (MustNot, " + tq(0, "world") +
           ")], minimum_number_should_match: 0 }"},
      // A Should entry holding Should entries is flattened; a Must entry holding them is not.
      {"a (b c)",
       "BooleanQuery { subqueries: [(Should, " + tq(0, "a") + "), (Should, " + tq(0, "b") + "), (Should, " +
           tq(0, "c") + ")], minimum_number_should_match: 1 }"},
      {"a +(b c)",
       "BooleanQuery { subqueries: [(Should, " + tq(0, "a") + "), (Must, BooleanQuery { subqueries: [(Should, " +
           tq(0, "b") + "), (Should, " + tq(0, "c") + ")], minimum_number_should_match: 1 })], minimum_number_should_match: 0 }"},
      // A nested group of exclusions beside a positive member is no error.
      {"a (-b -c)",
       "BooleanQuery { subqueries: [(Should, " + tq(0, "a") + "), (Should, BooleanQuery { subqueries: [(MustNot, " +
           tq(0, "b") + "), (MustNot, " + tq(0, "c") + ")], minimum_number_should_match: 0 })], minimum_number_should_match: 1 }"},
      {"-a", "OnlyExclusions"},
      {"-a -b", "OnlyExclusions"},
      {"(-a) (-b)", "OnlyExclusions"},
      {"a^2", "Boost(query=" + tq(0, "a") + ", boost=2)"},
      {"a^1.00000005", tq(0, "a")},
      {"a^1.0000002", "Boost(query=" + tq(0, "a") + ", boost=1.0000002)"},
      {"a^0", "Boost(query=" + tq(0, "a") + ", boost=0)"},
      // A boosted group that resolves to nothing counts as a group of exclusions.
      {"(...)^3", "OnlyExclusions"},
      {"a (...)^3", "BooleanQuery { subqueries: [(Should, " + tq(0, "a") + "), (Should, Boost(query=EmptyQuery, boost=3))], minimum_number_should_match: 1 }"},
      {"...", "EmptyQuery"},
      {"hello-world",
       "PhraseQuery { field: Field(0), phrase_terms: [(0, " + term(0, "Str, \"hello\"") + "), (1, " +
           term(0, "Str, \"world\"") + ")], slop: 0 }"},
      {"title:*", "Unsupported(\"Exists query on field title is not supported: a field cannot be searched for having a value\")"},
      {"[a TO b]", "Unsupported(\"Range query need to target a specific field.\")"},
      {"IN [a]", "Unsupported(\"Range query need to target a specific field.\")"},
      {"a AND", "Syntax(\"a AND\")"},
      {std::string(300, '(') + "a" + std::string(300, ')'),
       "Syntax(\"" + std::string(300, '(') + "a" + std::string(300, ')') + "\")"},
  });
}

// A value is converted to the type of its field, and each type reports failure with its own error
// kind. The number rows sit on the edges: 18446744073709551616 is one more than the largest U64
// and -9223372036854775809 one less than the smallest I64. An unsigned field takes a leading plus
// but sees a minus as a character that is not a digit.
TEST(QueryParserTable, TypedFields) {
  const QueryParser parser = parser_with({"title"});
  // A date term is moved to UTC and cut to whole seconds: 03:04:05.9 at +01:00 becomes 02:04:05Z.
  // An IPv4 address becomes its IPv6-mapped form. On "notes", which has no positions, one word is
  // accepted and a phrase of two is refused. A dotted path works on JSON fields, so "title.sub" is
  // reported whole as an unknown field.
  expect_cases(parser, {
      {"count:+42", "TermQuery(" + term(2, "U64, 42") + ")"},
      {"count:-1", "BadInteger(\"a character that is not a digit\")"},
      {"count:\"\"", "BadInteger(\"empty text\")"},
      {"count:18446744073709551616", "BadInteger(\"value too large\")"},
      {"delta:-5", "TermQuery(" + term(3, "I64, -5") + ")"},
      {"delta:-9223372036854775809", "BadInteger(\"value too small\")"},
      {"ratio:0", "TermQuery(" + term(4, "F64, 0.0") + ")"},
      {"ratio:1e3", "TermQuery(" + term(4, "F64, 1000.0") + ")"},
      {"ratio:abc", "BadFloat(\"not a number\")"},
      {"flag:true", "TermQuery(" + term(5, "Bool, true") + ")"},
      {"flag:TRUE", "BadBool"},
      {"when:\"2024-01-02T03:04:05.9+01:00\"", "TermQuery(" + term(6, "Date, 2024-01-02T02:04:05Z") + ")"},
      {"when:\"2300-01-01T00:00:00Z\"",
       "BadDate(\"outside the range of 64-bit nanoseconds (1677-09-21 to 2262-04-11 UTC)\")"},
      {"when:yesterday", "BadDate(\"not an RFC 3339 date-time with an offset\")"},
      {"addr:\"1.2.3.4\"", "TermQuery(" + term(7, "IpAddr, ::ffff:1.2.3.4") + ")"},
      {"addr:nowhere", "BadIpAddress(\"invalid IP address syntax\")"},
      {"data:\"AQI=\"", "TermQuery(" + term(8, "Bytes, [1, 2]") + ")"},
      {"data:A", "BadBase64(\"invalid length 1, not a multiple of 4\")"},
      {"tag:\"/a/b\"", "TermQuery(" + term(9, "Facet, /a/b") + ")"},
      {"tag:ab", "BadFacet(\"ab\")"},
      {"notes:\"a b\"", "NoPositions(\"notes\")"},
      {"notes:a", tq(1, "a")},
      {"code:\"Grace Abounding\"", tq(13, "Grace Abounding")},
      {"odd:x", "TokenizerNotFound(\"missing\", \"odd\")"},
      {"stored_only:x", "NotIndexed(\"stored_only\")"},
      {"fast_count:5", "NotIndexed(\"fast_count\")"},
      {"title.sub:x", "UnknownField(\"title.sub\")"},
      {"nope:x", "UnknownField(\"nope\")"},
  });
  // 0 and -0 are different terms.
  EXPECT_NE(parsed(parser, "ratio:0"), parsed(parser, "ratio:\"-0\""));
}

// Square brackets include a boundary and curly ones exclude it, and the two can be mixed, as in {1
// TO 5]. A star leaves that side open; with both sides open the result is EmptyQuery and not a
// range.
TEST(QueryParserTable, RangesAndSets) {
  const QueryParser parser = parser_with({"title"});
  // A text boundary has to give exactly one token, so both "a-b" with two and "..." with none are
  // refused. Set members come out sorted and without duplicates: [3 1 3 2] prints 1, 2, 3. One bad
  // member fails the whole set, while an empty set is a valid TermSetQuery with no terms.
  expect_cases(parser, {
      {"title:[a TO *]",
       "RangeQuery { bounds: BoundsRange { lower_bound: Included(" + term(0, "Str, \"a\"") + "), upper_bound: Unbounded } }"},
      {"count:{1 TO 5]",
       "RangeQuery { bounds: BoundsRange { lower_bound: Excluded(" + term(2, "U64, 1") + "), upper_bound: Included(" +
           term(2, "U64, 5") + ") } }"},
      {"fast_count:>=5",
       "RangeQuery { bounds: BoundsRange { lower_bound: Included(" + term(12, "U64, 5") + "), upper_bound: Unbounded } }"},
      // Dates keep their fraction as boundaries.
      {"when:>=1970-01-01T00:00:01.5Z",
       "RangeQuery { bounds: BoundsRange { lower_bound: Included(" + term(6, "Date, 1970-01-01T00:00:01.5Z") +
           "), upper_bound: Unbounded } }"},
      {"title:[* TO *]", "EmptyQuery"},
      {"count:[1 TO x]", "BadInteger(\"a character that is not a digit\")"},
      {"title:[a-b TO c]",
       "Unsupported(\"Range query boundary cannot have multiple tokens: \\\"a-b\\\" [[" + term(0, "Str, \\\"a\\\"") +
           ", " + term(0, "Str, \\\"b\\\"") + "]].\")"},
      {"title:[... TO c]", "Unsupported(\"Range query boundary cannot have multiple tokens: \\\"...\\\" [[]].\")"},
      {"count.sub:[1 TO 2]", "Unsupported(\"Json path is not supported for field \\\"count\\\"\")"},
      {"stored_only:[a TO b]", "NotIndexed(\"stored_only\")"},
      {"nope:[a TO b]", "UnknownField(\"nope\")"},
      // JSON text boundaries are compared as written.
      {"attrs.k:[Ab TO *]",
       "RangeQuery { bounds: BoundsRange { lower_bound: Included(" + term(10, "Json, path=k, type=Str, \"Ab\"") +
           "), upper_bound: Unbounded } }"},
      {"count: IN [3 1 3 2]",
       "TermSetQuery { terms_map: {Field(2): [" + term(2, "U64, 1") + ", " + term(2, "U64, 2") + ", " + term(2, "U64, 3") +
           "]} }"},
      {"count: IN [1 x]", "BadInteger(\"a character that is not a digit\")"},
      {"count: IN []", "TermSetQuery { terms_map: {} }"},
  });
}

// A JSON path has no declared value type, so a word is tried as a typed value and also as text.
// "10" therefore gives an I64 term and a Str term joined as Should, and a document matches with
// either. "Red" reads as no other type and gives the lowercased text term alone.
TEST(QueryParserTable, JsonFields) {
  const QueryParser parser = parser_with({"title"});
  // JSON terms print the path before the type, so this prefix is shared by the rows below.
  const std::string k = "Json, path=k, ";
  expect_cases(parser, {
      {"attrs.k:Red", "TermQuery(" + term(10, k + "type=Str, \"red\"") + ")"},
      {"attrs.k:10",
       "BooleanQuery { subqueries: [(Should, TermQuery(" + term(10, k + "type=I64, 10") + ")), (Should, TermQuery(" +
           term(10, k + "type=Str, \"10\"") + "))], minimum_number_should_match: 1 }"},
      // The literal's slop does not reach a JSON phrase.
      {"attrs.k:\"a b\"~3",
       "PhraseQuery { field: Field(10), phrase_terms: [(0, " + term(10, k + "type=Str, \"a\"") + "), (1, " +
           term(10, k + "type=Str, \"b\"") + ")], slop: 0 }"},
      // A date that tokenizes to several tokens on a JSON field without positions fails whole.
      {"flat.k:\"2024-01-02T03:04:05Z\"", "NoPositions(\"flat\")"},
      {"flat.k:yes", "TermQuery(" + term(11, k + "type=Str, \"yes\"") + ")"},
  });
}

TEST(QueryParserTable, DefaultFieldsBoostsFuzzyAndClauseKind) {
  // Without default fields a bare word has nowhere to go and fails, but a query that names its
  // field still works.
  QueryParser none = parser_with({});
  EXPECT_EQ(parsed(none, "a"), "NoDefaultField");
  EXPECT_EQ(parsed(none, "title:a"), tq(0, "a"));

  QueryParser two = parser_with({"title", "count"});
  // Not a number: searched in the text field alone, the count field's refusal dropped.
  EXPECT_EQ(parsed(two, "hello"), tq(0, "hello"));
  // "42" is valid both as a text token and as a number, so each default field adds one Should
  // member, in the order the fields were given.
  EXPECT_EQ(parsed(two, "42"), "BooleanQuery { subqueries: [(Should, " + tq(0, "42") + "), (Should, TermQuery(" +
                                   term(2, "U64, 42") + "))], minimum_number_should_match: 1 }");
  // Boosts are read when a text is parsed, so changing the parser here affects the calls below and
  // not the ones above.
  two.field_boosts[Field(2)] = 2.0f;
  // As a float this is exactly 1, since the nearest larger float is about 1.00000012. The title
  // term is thus expected without a Boost wrapper.
  two.field_boosts[Field(0)] = 1.00000001f;
  EXPECT_EQ(parsed(two, "42"), "BooleanQuery { subqueries: [(Should, " + tq(0, "42") +
                                   "), (Should, Boost(query=TermQuery(" + term(2, "U64, 42") +
                                   "), boost=2))], minimum_number_should_match: 1 }");
  // Field boosts do not reach ranges.
  EXPECT_EQ(parsed(two, "count:>1"),
            "RangeQuery { bounds: BoundsRange { lower_bound: Excluded(" + term(2, "U64, 1") + "), upper_bound: Unbounded } }");

  // A field name that is not in the schema goes to the JSON default fields as a path.
  const QueryParser with_json = parser_with({"title", "attrs"});
  // "title" is not a JSON field and adds nothing for the unknown name, so a single term on "attrs"
  // remains and no BooleanQuery is built around it.
  EXPECT_EQ(parsed(with_json, "color:red"), "TermQuery(" + term(10, "Json, path=color, type=Str, \"red\"") + ")");

  QueryParser fuzzy = parser_with({"title"});
  // The middle value is the edit distance. Settings are looked up by field, so this one turns each
  // single-term query on "title" into a FuzzyTermQuery.
  fuzzy.fuzzy_settings[Field(0)] = FuzzySetting{true, 1, true};
  // "count" is not a default field here. Its setting still applies once the query names it, and to
  // a number as well as to text.
  fuzzy.fuzzy_settings[Field(2)] = FuzzySetting{false, 2, false};
  EXPECT_EQ(parsed(fuzzy, "Hello"), "FuzzyTermQuery { term: " + term(0, "Str, \"hello\"") +
                                        ", distance: 1, transposition_cost_one: true, prefix: true }");
  EXPECT_EQ(parsed(fuzzy, "count:7"), "FuzzyTermQuery { term: " + term(2, "U64, 7") +
                                          ", distance: 2, transposition_cost_one: false, prefix: false }");

  QueryParser must = parser_with({"title"});
  // The default kind governs words written without a sign: "a b" now needs both words, so both
  // members are Must and the minimum is 0.
  must.default_clause_kind = ClauseKind::Must;
  EXPECT_EQ(parsed(must, "a b"), "BooleanQuery { subqueries: [(Must, " + tq(0, "a") + "), (Must, " + tq(0, "b") +
                                     ")], minimum_number_should_match: 0 }");
}

// Resolving does not stop at the first bad value. It gathers the errors in the order the text was
// written, which is what lets a caller report the leftmost one.
TEST(QueryParserTable, FirstErrorWinsInWrittenOrder) {
  const QueryParser parser = parser_with({"title"});
  // Calls the two stages by hand, because query_parser_parse gives back a single error and the
  // full list is needed here. The text is valid syntax, so the grammar's result can be unwrapped
  // at once.
  const auto [tree, errors] =
      compute_resolved_ast(parser, parse_user_query("count:x ratio:y count:[x TO z] -title:a").value());
  (void)tree;
  std::vector<std::string> kinds;
  for (const QueryTextError& error : errors) kinds.push_back(query_text_error_debug(error));
  // The range adds two errors, one for x and one for z, which makes the third and fourth entries
  // equal. OnlyExclusions comes last: it is judged on what is left after the failed parts, and
  // that is just the excluded title term.
  EXPECT_EQ(kinds, (std::vector<std::string>{"BadInteger(\"a character that is not a digit\")", "BadFloat(\"not a number\")",
                                             "BadInteger(\"a character that is not a digit\")",
                                             "BadInteger(\"a character that is not a digit\")", "OnlyExclusions"}));
}

}  // namespace
}  // namespace trovex
