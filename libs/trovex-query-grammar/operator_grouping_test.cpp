/*
 * Checks the grouping of clauses apart from the parser. A small reader turns a line of text into
 * the elements that grammar_group_operators takes, and the resulting tree is compared in its
 * printed form, so one row shows kinds, order and nesting together. A second test builds its
 * elements by hand with an operator before the first clause and expects both a tree and an error.
 */
#include "trovex-query-grammar/operator_grouping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trovex {
namespace {

UserInputAst word(const char* text) { return UserInputAst::leaf(LiteralAtom{std::nullopt, text}); }

// A sequence written as in the grammar: "a AND -b OR c" gives (none, none, a), (And, MustNot, b),
// (Or, none, c).
std::vector<SequenceElement> sequence(const std::string& text) {
  std::vector<SequenceElement> out;
  std::optional<BoolOperator> op;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(i, end - i);
    // Steps over the space; after the last token this lies past the end of the text and the loop
    // stops.
    i = end + 1;
    if (token == "AND") {
      op = BoolOperator::And;
      continue;
    }
    if (token == "OR") {
      op = BoolOperator::Or;
      continue;
    }
    std::optional<ClauseKind> kind;
    if (token[0] == '+') kind = ClauseKind::Must;
    if (token[0] == '-') kind = ClauseKind::MustNot;
    // The sign now lives in kind, so the word must not carry it too.
    if (kind) token.erase(0, 1);
    out.push_back({op, kind, word(token.c_str())});
    // An operator belongs only to the clause right after it; without the reset, "a AND b c" would
    // give c an And as well.
    op.reset();
  }
  return out;
}

TEST(OperatorGrouping, GroupsTheTableOfSequences) {
  const std::pair<const char*, const char*> cases[] = {
      {"a AND b OR c", "Clause[(Should, Clause[(Must, a), (Must, b)]), (Should, c)]"},
      {"a OR b AND c", "Clause[(Should, a), (Should, Clause[(Must, b), (Must, c)])]"},
      {"a AND b AND c", "Clause[(Must, a), (Must, b), (Must, c)]"},
      {"a OR b OR c", "Clause[(Should, a), (Should, b), (Should, c)]"},
      {"a b", "Clause[(none, a), (none, b)]"},
      {"a AND b c", "Clause[(Should, Clause[(Must, a), (Must, b)]), (none, c)]"},
      {"a b AND c", "Clause[(none, a), (Should, Clause[(Must, b), (Must, c)])]"},
      {"a OR b c", "Clause[(Should, a), (Should, b), (none, c)]"},
      {"-a OR b", "Clause[(Should, Clause[(MustNot, a)]), (Should, b)]"},
      {"a OR -b", "Clause[(Should, a), (Should, Clause[(MustNot, b)])]"},
      {"a OR -b AND c", "Clause[(Should, a), (Should, Clause[(MustNot, b), (Must, c)])]"},
      {"-a AND b", "Clause[(MustNot, a), (Must, b)]"},
      {"-a b", "Clause[(MustNot, a), (none, b)]"},
      {"+a OR b", "Clause[(Must, a), (Should, b)]"},
      {"a AND -b OR c", "Clause[(Should, Clause[(Must, a), (MustNot, b)]), (Should, c)]"},
      {"a", "a"},
      {"-a", "Clause[(MustNot, a)]"},
      {"+a", "a"},
      {"", "Clause[]"},
  };
  for (auto [text, expected] : cases) {
    GroupedOperators grouped = grammar_group_operators(sequence(text));
    EXPECT_EQ(print_user_input_ast(grouped.tree), expected) << text;
    // No row begins with an operator, the one case that reports an error.
    EXPECT_TRUE(grouped.errors.empty()) << text;
  }
}

TEST(OperatorGrouping, ReportsAnOperatorBeforeTheFirstClauseAndGroupsAnyway) {
  std::vector<SequenceElement> elements;
  elements.push_back({BoolOperator::And, std::nullopt, word("a")});
  elements.push_back({std::nullopt, std::nullopt, word("b")});
  GroupedOperators grouped = grammar_group_operators(std::move(elements));
  // The leading And still acts on a: it gets Must and, as there is no group to join, opens one.
  EXPECT_EQ(print_user_input_ast(grouped.tree), "Clause[(Must, a), (none, b)]");
  EXPECT_EQ(grouped.errors, std::vector<std::string>{"Found unexpected boolean operator before term"});
}

}  // namespace
}  // namespace trovex
