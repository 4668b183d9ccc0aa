/*
 * Checks the tree's field rules and its deep copy. Expected trees are mostly compared in printed
 * form, so a change to the printer shows up here as well as a change to the rules.
 */
#include "trovex-query-grammar/user_input_ast.h"

#include <gtest/gtest.h>

#include "trovex-query-grammar/query_grammar.h"

namespace trovex {
namespace {

TEST(UserInputAst, AttachingNoFieldKeepsLiteralsAndRefusesExists) {
  BasicResult<UserInputAtom, std::string> literal = attach_field_to_atom(LiteralAtom{std::nullopt, "a"}, std::nullopt);
  ASSERT_TRUE(literal.ok());
  EXPECT_FALSE(std::get<LiteralAtom>(*literal).field);
  // The result is dereferenced without a check, as only an Exists atom can be refused.
  BasicResult<UserInputAtom, std::string> set = attach_field_to_atom(SetAtom{}, std::string("id"));
  EXPECT_EQ(std::get<SetAtom>(*set).field, "id");
  BasicResult<UserInputAtom, std::string> exists = attach_field_to_atom(ExistsAtom{}, std::nullopt);
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error(), "Exist query without a field isn't allowed");
}

// One member per rule: a bare literal takes the field, one with its own keeps it, All turns into
// Exists, a range is reached through its boost, and an Exists keeps its name.
TEST(UserInputAst, FieldGroupReachesEveryAtomWithoutAField) {
  std::vector<ClauseMember> members;
  members.emplace_back(std::nullopt, UserInputAst::leaf(LiteralAtom{std::nullopt, "a"}));
  members.emplace_back(ClauseKind::Must, UserInputAst::leaf(LiteralAtom{std::string("own"), "b"}));
  members.emplace_back(std::nullopt, UserInputAst::leaf(AllAtom{}));
  members.emplace_back(std::nullopt, UserInputAst::boosted(UserInputAst::leaf(RangeAtom{}), 2));
  members.emplace_back(std::nullopt, UserInputAst::leaf(ExistsAtom{"other"}));
  const UserInputAst tree = push_field_into_tree(UserInputAst::clause(std::move(members)), "title");
  EXPECT_EQ(print_user_input_ast(tree),
            "Clause[(none, title:a), (Must, own:b), (none, title:*), (none, Boost(title:Range(Unbounded, Unbounded), "
            "2)), (none, other:*)]");
}

// The original is destroyed at the end of the inner scope, before the copy is printed, so a node
// shared between them would be read after it was freed.
TEST(UserInputAst, CopyOutlivesTheOriginal) {
  std::optional<UserInputAst> copy;
  {
    std::optional<UserInputAst> original = parse_user_query("title:(a \"b c\"~2^3) -IN [x y]");
    ASSERT_TRUE(original);
    copy = *original;
  }
  EXPECT_EQ(print_user_input_ast(*copy),
            "Clause[(none, Clause[(none, title:a), (none, Boost(title:\"b c\"~2, 3))]), (MustNot, Set(\"x\", \"y\"))]");
}

}  // namespace
}  // namespace trovex
