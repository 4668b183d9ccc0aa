/*
 * Folds a flat run of clauses into one tree in a single pass from left to right. Each clause
 * either opens a new group or, after AND, joins the last one, which is how AND binds tighter than
 * OR. A clause without a kind takes one from the operator before it and the one after it. The
 * finished groups become members of one outer clause; a single group is returned without that
 * extra level.
 */
#include "trovex-query-grammar/operator_grouping.h"

#include <utility>

namespace trovex {

namespace {

using Group = std::vector<ClauseMember>;

// A negated clause in an OR position takes part as one optional alternative of its own.
ClauseMember wrapped(UserInputAst tree) {
  std::vector<ClauseMember> only;
  only.emplace_back(ClauseKind::MustNot, std::move(tree));
  return ClauseMember(ClauseKind::Should, UserInputAst::clause(std::move(only)));
}

std::optional<ClauseKind> or_default(std::optional<ClauseKind> kind, ClauseKind fallback) {
  return kind ? kind : std::optional<ClauseKind>(fallback);
}

}  // namespace

GroupedOperators grammar_group_operators(std::vector<SequenceElement> elements) {
  GroupedOperators result;
  if (elements.empty()) return result;
  if (elements.front().op) result.errors.emplace_back(kUnexpectedOperatorBeforeTerm);

  std::vector<Group> groups;
  auto start = [&](ClauseMember member) {
    groups.emplace_back();
    groups.back().push_back(std::move(member));
  };
  auto join_and = [&](std::optional<ClauseKind> kind, UserInputAst tree) {
    ClauseMember member(or_default(kind, ClauseKind::Must), std::move(tree));
    // Empty only when the very first element carries AND; it then opens a group, so back() is
    // never called on an empty vector.
    if (groups.empty()) {
      start(std::move(member));
    } else {
      groups.back().push_back(std::move(member));
    }
  };

  const size_t last = elements.size() - 1;
  for (size_t i = 0; i < elements.size(); ++i) {
    SequenceElement& e = elements[i];
    const bool is_not = e.kind == ClauseKind::MustNot;
    if (i < last) {
      // The next operator matters because a clause before AND heads an AND group: in "a OR b AND
      // c", b follows OR yet gets Must, and c then joins it.
      const std::optional<BoolOperator> next = elements[i + 1].op;
      const bool next_and = next == BoolOperator::And;
      if (e.op == BoolOperator::And) {
        join_and(e.kind, std::move(e.tree));
      } else if (e.op == BoolOperator::Or) {
        if (is_not && !next_and) {
          start(wrapped(std::move(e.tree)));
        } else {
          start(ClauseMember(or_default(e.kind, next_and ? ClauseKind::Must : ClauseKind::Should), std::move(e.tree)));
        }
      } else if (!next) {
        start(ClauseMember(e.kind, std::move(e.tree)));
      } else if (is_not && next == BoolOperator::Or) {
        start(wrapped(std::move(e.tree)));
      } else {
        start(ClauseMember(or_default(e.kind, next_and ? ClauseKind::Must : ClauseKind::Should), std::move(e.tree)));
      }
    } else if (e.op == BoolOperator::And) {
      join_and(e.kind, std::move(e.tree));
    } else if (e.op == BoolOperator::Or) {
      if (is_not) {
        start(wrapped(std::move(e.tree)));
      } else {
        start(ClauseMember(or_default(e.kind, ClauseKind::Should), std::move(e.tree)));
      }
    } else {
      start(ClauseMember(e.kind, std::move(e.tree)));
    }
  }

  if (groups.size() == 1) {
    Group& only = groups.front();
    // A bare tree has nowhere to hold a kind, so a lone MustNot keeps its clause around it; "+a"
    // comes out as plain a.
    if (only.size() == 1 && only.front().kind != ClauseKind::MustNot) {
      result.tree = std::move(*only.front().tree);
    } else {
      result.tree = UserInputAst::clause(std::move(only));
    }
    return result;
  }
  std::vector<ClauseMember> members;
  for (Group& group : groups) {
    // A group of one keeps its own kind, even an absent one.
    if (group.size() == 1) {
      members.push_back(std::move(group.front()));
    } else {
      members.emplace_back(ClauseKind::Should, UserInputAst::clause(std::move(group)));
    }
  }
  result.tree = UserInputAst::clause(std::move(members));
  return result;
}

}  // namespace trovex
