/*
 * Builds, copies, rewrites and prints the tree of a user's query. Nodes hold their children
 * through pointers, so the copy operations here rebuild the whole subtree, and the two rewriting
 * functions differ in which field wins: attaching overwrites an atom's field, pushing only fills a
 * missing one. Both the push and the printing recurse through clauses and boosts down to the
 * leaves, so their stack use grows with the nesting of the query. The printer appends to one
 * string that is passed down the recursion.
 */
#include "trovex-query-grammar/user_input_ast.h"

#include <charconv>
#include <string_view>

namespace trovex {

ClauseMember::ClauseMember(std::optional<ClauseKind> k, UserInputAst t)
    : kind(k), tree(std::make_unique<UserInputAst>(std::move(t))) {}
// The source must still hold its tree: a moved-from member has a null pointer, which this would
// dereference.
ClauseMember::ClauseMember(const ClauseMember& other)
    : kind(other.kind), tree(std::make_unique<UserInputAst>(*other.tree)) {}
ClauseMember& ClauseMember::operator=(const ClauseMember& other) {
  if (this != &other) {
    kind = other.kind;
    // The new tree is complete before the old one is freed, so the source may even be a member
    // inside the tree being replaced.
    tree = std::make_unique<UserInputAst>(*other.tree);
  }
  return *this;
}
// Defaulted here because deleting through the unique_ptr needs the complete UserInputAst, which is
// only declared where the struct is defined.
ClauseMember::~ClauseMember() = default;

BoostNode::BoostNode(UserInputAst i, double b) : inner(std::make_unique<UserInputAst>(std::move(i))), boost(b) {}
BoostNode::BoostNode(const BoostNode& other)
    : inner(std::make_unique<UserInputAst>(*other.inner)), boost(other.boost) {}
BoostNode& BoostNode::operator=(const BoostNode& other) {
  if (this != &other) {
    inner = std::make_unique<UserInputAst>(*other.inner);
    boost = other.boost;
  }
  return *this;
}
BoostNode::~BoostNode() = default;

// Overwrites whatever field the atom carried, even with none. An All atom has nowhere to keep a
// field, so it comes back unchanged and the field is dropped.
BasicResult<UserInputAtom, std::string> attach_field_to_atom(UserInputAtom atom, std::optional<std::string> field) {
  if (std::holds_alternative<ExistsAtom>(atom)) {
    if (!field) return std::string("Exist query without a field isn't allowed");
    return UserInputAtom(ExistsAtom{std::move(*field)});
  }
  // The variant holds one alternative, so at most one of these three lines runs and the field is
  // moved from only once.
  if (auto* literal = std::get_if<LiteralAtom>(&atom)) literal->field = std::move(field);
  if (auto* range = std::get_if<RangeAtom>(&atom)) range->field = std::move(field);
  if (auto* set = std::get_if<SetAtom>(&atom)) set->field = std::move(field);
  return atom;
}

namespace {

// Edits the tree in place. An Exists atom falls through untouched, since it already names its
// field; with the field title, a literal a becomes title:a while own:b stays.
void push_field(UserInputAst& tree, const std::string& field) {
  UserInputAst::Node& node = tree.node();
  if (auto* clause = std::get_if<ClauseNode>(&node)) {
    for (ClauseMember& member : clause->members) push_field(*member.tree, field);
  } else if (auto* boost = std::get_if<BoostNode>(&node)) {
    push_field(*boost->inner, field);
  } else {
    UserInputAtom& atom = std::get<LeafNode>(node).atom;
    if (std::holds_alternative<AllAtom>(atom)) {
      atom = ExistsAtom{field};
      return;
    }
    auto give = [&](std::optional<std::string>& own) {
      if (!own) own = field;  // a field written inside the group wins
    };
    if (auto* literal = std::get_if<LiteralAtom>(&atom)) give(literal->field);
    if (auto* range = std::get_if<RangeAtom>(&atom)) give(range->field);
    if (auto* set = std::get_if<SetAtom>(&atom)) give(set->field);
  }
}

// Unquoted texts and fields escape every character the printed forms use for structure, so no
// word can print like a range, a set, a boost or a clause.
void append_escaped(std::string& out, std::string_view text, std::string_view special) {
  for (char c : text) {
    // The backslash is escaped whatever the special set is; otherwise a text ending in one would
    // seem to escape the delimiter after it. With the structural set, a:b prints as a\:b.
    if (c == '\\' || special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

constexpr std::string_view kStructural = " \"'():,[]{}*~^";

// Only the surrounding quote and the backslash need escaping: it's stays as it is between double
// quotes but becomes it\'s between single ones.
void append_quoted(std::string& out, std::string_view text, char quote) {
  out += quote;
  append_escaped(out, text, std::string_view(&quote, 1));
  out += quote;
}

// An absent field prints nothing, while a present but empty one still prints its colon, which
// keeps the two apart.
void append_field(std::string& out, const std::optional<std::string>& field) {
  if (!field) return;
  append_escaped(out, *field, kStructural);
  out += ':';
}

void append_bound(std::string& out, const InputBound& bound) {
  switch (bound.kind) {
    case InputBound::Kind::Inclusive:
      out += "Inclusive(";
      append_quoted(out, bound.text, '"');
      out += ')';
      return;
    case InputBound::Kind::Exclusive:
      out += "Exclusive(";
      append_quoted(out, bound.text, '"');
      out += ')';
      return;
    case InputBound::Kind::Unbounded:
      out += "Unbounded";
      return;
  }
}

void print(std::string& out, const UserInputAst& tree) {
  const UserInputAst::Node& node = tree.node();
  if (const auto* clause = std::get_if<ClauseNode>(&node)) {
    out += "Clause[";
    bool first = true;
    for (const ClauseMember& member : clause->members) {
      if (!first) out += ", ";
      first = false;
      out += '(';
      out += member.kind ? clause_kind_name(*member.kind) : "none";
      out += ", ";
      print(out, *member.tree);
      out += ')';
    }
    out += ']';
    return;
  }
  if (const auto* boost = std::get_if<BoostNode>(&node)) {
    out += "Boost(";
    print(out, *boost->inner);
    char number[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // independent of locale: 2.0 prints as 2. That form always fits the 64 bytes, so the error
    // code is not looked at.
    const auto end = std::to_chars(number, number + sizeof number, boost->boost).ptr;
    out += ", ";
    out.append(number, end);
    out += ')';
    return;
  }
  const UserInputAtom& atom = std::get<LeafNode>(node).atom;
  if (const auto* literal = std::get_if<LiteralAtom>(&atom)) {
    append_field(out, literal->field);
    switch (literal->quote_style) {
      case QuoteStyle::Unquoted: append_escaped(out, literal->phrase, kStructural); break;
      case QuoteStyle::SingleQuoted: append_quoted(out, literal->phrase, '\''); break;
      case QuoteStyle::DoubleQuoted: append_quoted(out, literal->phrase, '"'); break;
    }
    if (literal->slop > 0) out += "~" + std::to_string(literal->slop);
    if (literal->prefix) out += '*';
  } else if (std::holds_alternative<AllAtom>(atom)) {
    out += '*';
  } else if (const auto* exists = std::get_if<ExistsAtom>(&atom)) {
    // The plain string converts to an engaged optional, so the colon is printed even for an empty
    // field and the result differs from the bare star of All.
    append_field(out, exists->field);
    out += '*';
  } else if (const auto* range = std::get_if<RangeAtom>(&atom)) {
    append_field(out, range->field);
    out += "Range(";
    append_bound(out, range->lower);
    out += ", ";
    append_bound(out, range->upper);
    out += ')';
  } else if (const auto* set = std::get_if<SetAtom>(&atom)) {
    append_field(out, set->field);
    out += "Set(";
    for (size_t i = 0; i < set->elements.size(); ++i) {
      if (i > 0) out += ", ";
      append_quoted(out, set->elements[i], '"');
    }
    out += ')';
  }
}

}  // namespace

// Works on its own copy unless the caller moves the tree in, so a tree passed by name stays
// unchanged.
UserInputAst push_field_into_tree(UserInputAst tree, const std::string& field) {
  push_field(tree, field);
  return tree;
}

std::string print_user_input_ast(const UserInputAst& tree) {
  std::string out;
  print(out, tree);
  return out;
}

}  // namespace trovex
