/*
 * Tests the parser from outside, mostly by comparing printed trees, with the word "failure"
 * standing for text that is not a query. One table covers the grammar rule by rule, and further
 * tests cover undecodable bytes and the nesting limit. The last one measures work instead of
 * results: it feeds long repetitive texts to the counting entry point and bounds rules entered and
 * characters read per character of input, so it does not depend on the speed of the machine.
 */
#include "trovex-query-grammar/query_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trovex {
namespace {

// The printed tree, or "failure".
std::string parsed(std::string_view text) {
  std::optional<UserInputAst> tree = parse_user_query(text);
  // The printed form shows grouping and kinds as well as words, so a change in either one breaks a
  // row.
  return tree ? print_user_input_ast(*tree) : "failure";
}

TEST(QueryGrammar, ReadsTheTableOfQueries) {
  // Holds std::string rather than pointers because one row builds its text, a boost of 400 nines
  // that reads as infinity.
  struct Case {
    std::string text;
    std::string expected;
  };
  // Neighbouring rows often differ in one character to pin a boundary: "a (b)" is two clauses but
  // "a(b)" fails, and the slop 4294967295 is read but 4294967296 is not. Backslashes are doubled
  // once for C++ and again in the printed tree, so the query a\c is expected as a\\c.
  const Case cases[] = {
      {"", "Clause[]"},
      {" \t\r\n ", "Clause[]"},
      {"\u00A0\u00A0", "failure"},
      {"a", "a"},
      {"+a", "a"},
      {"-a", "Clause[(MustNot, a)]"},
      {"-a^2", "Clause[(MustNot, Boost(a, 2))]"},
      {"a b", "Clause[(none, a), (none, b)]"},
      {"a AND b", "Clause[(Must, a), (Must, b)]"},
      {"a OR b", "Clause[(Should, a), (Should, b)]"},
      {"a AND b OR c", "Clause[(Should, Clause[(Must, a), (Must, b)]), (Should, c)]"},
      {"a OR b AND c", "Clause[(Should, a), (Should, Clause[(Must, b), (Must, c)])]"},
      {"a NOT b", "Clause[(none, a), (MustNot, b)]"},
      {"a (-b)", "Clause[(none, a), (MustNot, b)]"},
      {"x (a NOT b)", "Clause[(none, x), (none, Clause[(none, a), (none, Clause[(MustNot, b)])])]"},
      {"x AND NOT y", "Clause[(Must, x), (Must, Clause[(MustNot, y)])]"},
      {"NOT a", "Clause[(MustNot, a)]"},
      {"NOT(a)", "failure"},
      {"NOT", "failure"},
      {"AND a", "failure"},
      {"OR a", "failure"},
      {"a AND", "failure"},
      {"a AND ", "failure"},
      {"a OR b OR", "failure"},
      {"a and b", "Clause[(none, a), (none, and), (none, b)]"},
      {"a AND\nb", "failure"},
      {"a AND\tb", "failure"},
      {"a ANDroid", "Clause[(none, a), (none, ANDroid)]"},
      {"IN", "failure"},
      {"(a)", "a"},
      {"((a))", "a"},
      {"(a", "failure"},
      {"a(b)", "failure"},
      {"a (b)", "Clause[(none, a), (none, b)]"},
      {"a b(c)", "Clause[(none, a), (none, b), (none, c)]"},
      {"title:foo", "title:foo"},
      {"title : foo", "title:foo"},
      {"title:", "failure"},
      {"title:(a b)", "Clause[(none, title:a), (none, title:b)]"},
      {"title:(a other:b)", "Clause[(none, title:a), (none, other:b)]"},
      {"title:(a^2 b)", "Clause[(none, Boost(title:a, 2)), (none, title:b)]"},
      {"*", "*"},
      {"*abc", "failure"},
      {"title:*", "title:*"},
      {"title:*abc", "title:\\*abc"},
      {"title:(a *)", "Clause[(none, title:a), (none, title:*)]"},
      {"+ *", "failure"},
      {"title:(+ *)", "failure"},
      {"foo*", "foo\\*"},
      {"a^2", "Boost(a, 2)"},
      {"a^1", "a"},
      {"a^1.0", "a"},
      {"a^0", "Boost(a, 0)"},
      {"a^0.5", "Boost(a, 0.5)"},
      {"a^2.", "failure"},
      {"a^-2", "failure"},
      {"a^", "failure"},
      {"a^" + std::string(400, '9'), "Boost(a, inf)"},
      {"NOT a^3", "Boost(Clause[(MustNot, a)], 3)"},
      {"[a TO b}", "Range(Inclusive(\"a\"), Exclusive(\"b\"))"},
      {"{* TO 5]", "Range(Unbounded, Inclusive(\"5\"))"},
      {"[-5.5 TO *]", "Range(Inclusive(\"-5.5\"), Unbounded)"},
      {"[aTO b]", "failure"},
      {"[a TO b", "failure"},
      {"price:>=10", "price:Range(Inclusive(\"10\"), Unbounded)"},
      {"price: < 3", "price:Range(Unbounded, Exclusive(\"3\"))"},
      {"price:<=3", "price:Range(Unbounded, Inclusive(\"3\"))"},
      {"price:>3", "price:Range(Exclusive(\"3\"), Unbounded)"},
      {">=*", "Range(Inclusive(\"*\"), Unbounded)"},
      {"+ >5", "Range(Exclusive(\"5\"), Unbounded)"},
      {"id: IN [1 2 3]", "id:Set(\"1\", \"2\", \"3\")"},
      {"IN []", "Set()"},
      {"IN [a 'b c']", "Set(\"a\", \"b c\")"},
      {"IN [a b ]", "failure"},
      {"a\\ b", "a\\ b"},
      {"\\-a", "-a"},
      {"a\\c", "a\\\\c"},
      {"a\\", "failure"},
      {"a\\.b:x", "a\\\\.b:x"},
      {"\\(:x", "\\(:x"},
      {"-5", "Clause[(MustNot, 5)]"},
      {"f:-5", "f:-5"},
      {"\"love one\"~5", "\"love one\"~5"},
      {"\"love one anoth\"~10", "\"love one anoth\"~10"},
      {"\"amazing gr\"*^2.0", "Boost(\"amazing gr\"*, 2)"},
      {"\"a\\\"b\"", "\"a\\\"b\""},
      {"\"a\"~4294967296", "failure"},
      {"\"a\"~4294967295", "\"a\"~4294967295"},
      {"\"a\"~", "failure"},
      {"\"a\"~2*", "failure"},
      {"\"a", "failure"},
      {"'a'", "'a'"},
      {"a\u00A0b", "failure"},          // a no-break space ends a word but separates nothing
      {"a \u3000", "failure"},
      {"f\tg:c", "f\tg:c"},              // only the space is special in field names
      {"\u00A0:a", "\u00A0:a"},
      {"-:a", "failure"},
      {"'it\\'s'", "'it\\'s'"},
      {"\"\"", "\"\""},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the query is printed to tell which
  // row it was.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << "query: " << c.text;
}

TEST(QueryGrammar, KeepsUndecodableBytesOfTheText) {
  // Neither 0xFF nor a lone 0xC3 at the end is valid UTF-8. Both must come out as the same bytes,
  // one in the field name and one in the word, not as a replacement character.
  std::optional<UserInputAst> tree = parse_user_query("f\xFF:a\xC3");
  // ASSERT, because the next line dereferences the tree.
  ASSERT_TRUE(tree);
  const auto& literal = std::get<LiteralAtom>(std::get<LeafNode>(tree->node()).atom);
  EXPECT_EQ(*literal.field, "f\xFF");
  EXPECT_EQ(literal.phrase, "a\xC3");
}

// Repeats open, then writes a, then repeats close: two levels of "(" and ")" give "((a))".
std::string nested(int levels, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += "a";
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(QueryGrammar, NestsAtMost256Levels) {
  // Plain parentheses add no node, so the result is still a at the deepest level allowed; one
  // level more must fail.
  EXPECT_EQ(parsed(nested(kMaxQueryNesting, "(", ")")), "a");
  EXPECT_EQ(parsed(nested(kMaxQueryNesting + 1, "(", ")")), "failure");
  // Only success matters here, so the long printed tree is not spelled out.
  EXPECT_NE(parsed(nested(kMaxQueryNesting, "f:(", ")")), "failure");
  EXPECT_EQ(parsed(nested(kMaxQueryNesting + 1, "f:(", ")")), "failure");
  EXPECT_NE(parsed(nested(kMaxQueryNesting, "NOT ", "")), "failure");
  EXPECT_EQ(parsed(nested(kMaxQueryNesting + 1, "NOT ", "")), "failure");
  // The three count together.
  EXPECT_NE(parsed(nested(kMaxQueryNesting / 4, "(NOT f:(", "))")), "failure");
  // Each repetition holds a parenthesis, a NOT and a field group, so it counts as three levels: 64
  // repetitions make 192 and pass above, 86 make 258 and fail.
  EXPECT_EQ(parsed(nested(kMaxQueryNesting / 3 + 1, "(NOT f:(", "))")), "failure");
  // Far deeper text fails the same way, without exhausting the stack.
  EXPECT_EQ(parsed(nested(200000, "(", ")")), "failure");
  // Nothing is closed here, but the parse already stops at the 257th parenthesis.
  EXPECT_EQ(parsed(std::string(300000, '(')), "failure");
}

TEST(QueryGrammar, WorkStaysLinearOnAdversarialText) {
  constexpr size_t kLength = 100000;
  // For a text of 100000 characters this allows 4000000 rule entries.
  constexpr uint64_t kEntriesPerChar = 40;
  // Characters looked at, inside rules too: a rescan of a quoted run or a word at every clause
  // would make this grow with the square of the length.
  constexpr uint64_t kReadsPerChar = 60;
  // Adds whole units while they fit into kLength less the tail, so the text never exceeds kLength
  // and the tail, often the character that makes the parse fail, is always its end.
  auto repeat = [](const std::string& unit, const std::string& tail = "") {
    std::string text;
    while (text.size() + unit.size() <= kLength - tail.size()) text += unit;
    return text + tail;
  };
  // Whether a text parses is not checked, only what it costs. In the first one a tab may be part
  // of a field name, so the run from every clause reaches the end of the text; rescanning it at
  // each of the 50000 clauses would take about 2.5 billion reads, far over the limit of 6 million.
  const std::vector<std::string> texts = {
      repeat("a\t"),                 // field-name characters running across many clauses
      repeat("a\t", ":"),            // ... which do end in a colon
      repeat("a b ", "("),           // a long sequence failing at its end
      repeat("a AND "),              // a trailing operator
      repeat("(a "),                 // unclosed groups, far too deep
      repeat("f:(a "),
      repeat("NOT "),
      repeat("a OR (b "),
      repeat("'a "),                 // an unclosed quote after many clauses
      repeat("\"a\" ", "\""),
      repeat("[a TO "),
      repeat("IN [a "),
      repeat("a:b:"),
      repeat("\\\\"),
      repeat("-1"),
      repeat("\"a\"~1"),
      repeat("a^1"),
      repeat("*"),
      repeat(">="),
      repeat("a\\ "),
      repeat("x", ":"),
      repeat(" ", "a"),
      repeat("a ", ")"),
      repeat("\"a\"~9999999999 "),
      repeat("\"a "),               // quotes that pair up across clauses, the last one unclosed
      repeat("'"),
      repeat("\"", "a"),
      repeat("a\\\""),            // escaped quotes inside one long word
      repeat("f:\"a b ", "\""),
  };
  for (const std::string& text : texts) {
    uint64_t entries = 0, reads = 0;
    (void)parse_user_query_counted(text, &entries, &reads);
    // The bound scales with the actual size, as a text may fall a few characters short of kLength.
    // Only the first 12 characters are printed on a failure, to keep the message readable.
    EXPECT_LE(entries, kEntriesPerChar * text.size()) << "text starting " << text.substr(0, 12);
    EXPECT_LE(reads, kReadsPerChar * text.size()) << "text starting " << text.substr(0, 12);
  }
}

}  // namespace
}  // namespace trovex
