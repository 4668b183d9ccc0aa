// Parses arbitrary text as a user query. Every text must end in a tree or a failure, never a
// crash, and a tree must keep the promises the query parser relies on: fields are never empty, a
// prefix literal has no slop, and a boost is a number, not negative and not 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "trovex-common/fatal.h"
#include "trovex-query-grammar/query_grammar.h"

namespace {

using namespace trovex;

void check_field(const std::optional<std::string>& field) {
  if (field && field->empty()) fatal("empty field text");
}

void check(const UserInputAst& tree) {
  const UserInputAst::Node& node = tree.node();
  if (const auto* clause = std::get_if<ClauseNode>(&node)) {
    for (const ClauseMember& member : clause->members) check(*member.tree);
    return;
  }
  if (const auto* boost = std::get_if<BoostNode>(&node)) {
    if (std::isnan(boost->boost) || boost->boost < 0) fatal("boost is NaN or negative");
    if (std::fabs(boost->boost - 1.0) <= std::numeric_limits<double>::epsilon()) fatal("boost of 1 kept");
    check(*boost->inner);
    return;
  }
  const UserInputAtom& atom = std::get<LeafNode>(node).atom;
  if (const auto* literal = std::get_if<LiteralAtom>(&atom)) {
    check_field(literal->field);
    if (literal->prefix && literal->slop > 0) fatal("prefix literal with a slop");
  } else if (const auto* range = std::get_if<RangeAtom>(&atom)) {
    check_field(range->field);
  } else if (const auto* set = std::get_if<SetAtom>(&atom)) {
    check_field(set->field);
  } else if (const auto* exists = std::get_if<ExistsAtom>(&atom)) {
    if (exists->field.empty()) fatal("exists without a field");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<UserInputAst> tree = parse_user_query(text);
  if (!tree) return 0;
  check(*tree);
  const UserInputAst copy = *tree;
  if (print_user_input_ast(copy) != print_user_input_ast(*tree)) fatal("a copy prints differently");
  return 0;
}
