// UserInputAst: the tree the query grammar makes of a user's query text, before any schema is
// consulted. It holds the texts as the user wrote them, less the escapes the grammar removes.
// A node owns its children and texts; copying copies the whole tree. Plain values; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "trovex-common/basic_result.h"
#include "trovex-query-grammar/clause_kind.h"

namespace trovex {

enum class QuoteStyle : uint8_t { SingleQuoted, DoubleQuoted, Unquoted };

struct LiteralAtom {
  std::optional<std::string> field;  // none: the parser's default fields
  std::string phrase;                // quotes and escapes removed; may be empty
  QuoteStyle quote_style = QuoteStyle::Unquoted;
  uint32_t slop = 0;
  bool prefix = false;  // the last word is a prefix; never together with a slop above 0
  friend bool operator==(const LiteralAtom&, const LiteralAtom&) = default;
};

// A range bound exactly as written; no escape is removed.
struct InputBound {
  enum class Kind : uint8_t { Inclusive, Exclusive, Unbounded };
  Kind kind = Kind::Unbounded;
  std::string text;  // empty for Unbounded
  static InputBound inclusive(std::string t) { return {Kind::Inclusive, std::move(t)}; }
  static InputBound exclusive(std::string t) { return {Kind::Exclusive, std::move(t)}; }
  static InputBound unbounded() { return {}; }
  friend bool operator==(const InputBound&, const InputBound&) = default;
};

struct AllAtom {
  friend bool operator==(const AllAtom&, const AllAtom&) = default;
};
struct RangeAtom {
  std::optional<std::string> field;
  InputBound lower;
  InputBound upper;
  friend bool operator==(const RangeAtom&, const RangeAtom&) = default;
};
struct SetAtom {
  std::optional<std::string> field;
  std::vector<std::string> elements;  // raw, in the written order
  friend bool operator==(const SetAtom&, const SetAtom&) = default;
};
struct ExistsAtom {
  std::string field;
  friend bool operator==(const ExistsAtom&, const ExistsAtom&) = default;
};

using UserInputAtom = std::variant<LiteralAtom, AllAtom, RangeAtom, SetAtom, ExistsAtom>;

class UserInputAst;

struct ClauseMember {
  std::optional<ClauseKind> kind;  // none: left to the parser's default
  // Held through a pointer so members can nest; copied deeply.
  std::unique_ptr<UserInputAst> tree;

  ClauseMember(std::optional<ClauseKind> kind, UserInputAst tree);
  ClauseMember(const ClauseMember& other);
  ClauseMember& operator=(const ClauseMember& other);
  ClauseMember(ClauseMember&&) noexcept = default;
  ClauseMember& operator=(ClauseMember&&) noexcept = default;
  ~ClauseMember();
};

struct ClauseNode {
  std::vector<ClauseMember> members;  // may be empty: the empty tree
};
struct LeafNode {
  UserInputAtom atom;
};
struct BoostNode {
  std::unique_ptr<UserInputAst> inner;
  double boost = 1.0;

  BoostNode(UserInputAst inner, double boost);
  BoostNode(const BoostNode& other);
  BoostNode& operator=(const BoostNode& other);
  BoostNode(BoostNode&&) noexcept = default;
  BoostNode& operator=(BoostNode&&) noexcept = default;
  ~BoostNode();
};

class UserInputAst {
 public:
  using Node = std::variant<ClauseNode, LeafNode, BoostNode>;

  UserInputAst() : node_(ClauseNode{}) {}  // the empty tree
  explicit UserInputAst(Node node) : node_(std::move(node)) {}

  static UserInputAst clause(std::vector<ClauseMember> members) { return UserInputAst(ClauseNode{std::move(members)}); }
  static UserInputAst leaf(UserInputAtom atom) { return UserInputAst(LeafNode{std::move(atom)}); }
  static UserInputAst boosted(UserInputAst inner, double boost) {
    return UserInputAst(BoostNode(std::move(inner), boost));
  }

  const Node& node() const { return node_; }
  Node& node() { return node_; }
  const ClauseNode* as_clause() const { return std::get_if<ClauseNode>(&node_); }
  ClauseNode* as_clause() { return std::get_if<ClauseNode>(&node_); }

 private:
  Node node_;
};

// Gives the field written before an atom body to that atom. Fails, with "Exist query without a
// field isn't allowed", for an Exists body and no field; absent stays absent for the others.
[[nodiscard]] BasicResult<UserInputAtom, std::string> attach_field_to_atom(UserInputAtom atom,
                                                                           std::optional<std::string> field);

// Gives a field group's field to every atom of the tree that has none; All becomes Exists of it.
UserInputAst push_field_into_tree(UserInputAst tree, const std::string& field);

// One line, the same for equal trees and different for different ones: the form the grammar's
// tests are written in, e.g. Clause[(none, title:a), (MustNot, Boost("love"~2, 2))].
std::string print_user_input_ast(const UserInputAst& tree);

}  // namespace trovex
