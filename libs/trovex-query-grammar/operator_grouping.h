// Boolean operator aggregation: turns the clause sequence the query grammar reads into one tree,
// AND binding tighter than OR. Kinds the user wrote stay; absent kinds are derived from the
// operators around the clause, or stay absent for the parser to decide. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trovex-query-grammar/user_input_ast.h"

namespace trovex {

enum class BoolOperator : uint8_t { And, Or };

// One clause of a sequence, with the operator written before it.
struct SequenceElement {
  std::optional<BoolOperator> op;
  std::optional<ClauseKind> kind;
  UserInputAst tree;
};

inline constexpr const char* kUnexpectedOperatorBeforeTerm = "Found unexpected boolean operator before term";

struct GroupedOperators {
  UserInputAst tree;
  std::vector<std::string> errors;  // kUnexpectedOperatorBeforeTerm when the first element has an operator
};

GroupedOperators grammar_group_operators(std::vector<SequenceElement> elements);

}  // namespace trovex
