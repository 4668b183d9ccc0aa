/*
 * Turns query text into an engine query by passing a tree through several steps. The grammar reads
 * the text, resolve looks up fields and makes terms while it collects errors, and once that walk
 * ends any error fails the parse. Otherwise nested clauses are merged, empty ones trimmed, and
 * convert and leaf_query build the queries. An empty clause stands for a part that came to
 * nothing; trimming has to come before conversion so that it vanishes instead of turning into a
 * boolean query without clauses. Trees are moved from step to step, so a tree handed on must not
 * be read again.
 */
#include "trovex/queryparser/query_parser.h"

#include <cmath>
#include <limits>

#include "trovex-common/fatal.h"
#include "trovex-query-grammar/query_grammar.h"
#include "trovex/index/index.h"
#include "trovex/query/all_query.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/boosted_query.h"
#include "trovex/query/fuzzy_term_query.h"
#include "trovex/query/phrase_prefix_query.h"
#include "trovex/query/range_query.h"
#include "trovex/query/term_query.h"
#include "trovex/queryparser/target_literals.h"
#include "trovex/reader/empty_query.h"

namespace trovex {
namespace {

constexpr const char* kRangeNeedsFieldText = "Range query need to target a specific field.";

// The difference must be strictly below epsilon (2^-23): 1 - 2^-24 counts as one, while the next
// float above 1 differs by exactly epsilon and does not. NaN compares false and so is kept as a
// real boost.
bool boost_is_one(float boost) { return std::fabs(boost - 1.0f) < std::numeric_limits<float>::epsilon(); }

using Errors = std::vector<QueryTextError>;

void append(Errors& into, Errors&& from) {
  for (QueryTextError& error : from) into.push_back(std::move(error));
}

// One range side: "*" and Unbounded stay open; a refused text is recorded and leaves it open.
Bound<Term> resolve_bound(const QueryParser& parser, Field field, std::string_view json_path, const InputBound& bound,
                          Errors& errors) {
  if (bound.kind == InputBound::Kind::Unbounded || bound.text == "*") return unbounded_term_bound();
  BasicResult<Term, QueryTextError> term = range_boundary_term(parser, field, json_path, bound.text);
  if (!term.ok()) {
    errors.push_back(std::move(term).error());
    return unbounded_term_bound();
  }
  return bound.kind == InputBound::Kind::Inclusive ? Bound<Term>::included(std::move(term).value())
                                                   : Bound<Term>::excluded(std::move(term).value());
}

// Gives no tree when the field is missing or unknown, or when both sides end up open. Only the
// first two always record an error.
std::optional<ResolvedAst> resolve_range(const QueryParser& parser, const RangeAtom& range, Errors& errors) {
  if (!range.field) {
    errors.push_back(QueryTextError::unsupported(kRangeNeedsFieldText));
    return std::nullopt;
  }
  const auto found = schema_find_field(parser.schema, *range.field);
  if (!found) {
    errors.push_back(QueryTextError::unknown_field(*range.field));
    return std::nullopt;
  }
  // Braces evaluate left to right, so a refused lower bound is recorded before a refused upper
  // one, and the parse reports the lower.
  RangeLiteral literal{{resolve_bound(parser, found->first, found->second, range.lower, errors),
                        resolve_bound(parser, found->first, found->second, range.upper, errors)}};
  // Reached by a range written open on both sides, without an error, or by refused bounds, with
  // one. Dropping it here keeps the promise leaf_query relies on, since a refusal by
  // range_query_new is fatal there.
  if (literal.bounds.lower_bound.kind == Bound<Term>::Kind::Unbounded &&
      literal.bounds.upper_bound.kind == Bound<Term>::Kind::Unbounded) {
    return std::nullopt;
  }
  return ResolvedAst::leaf(std::move(literal));
}

std::optional<ResolvedAst> resolve_set(const QueryParser& parser, const SetAtom& set, Errors& errors) {
  if (!set.field) {
    errors.push_back(QueryTextError::unsupported(kRangeNeedsFieldText));
    return std::nullopt;
  }
  const auto found = schema_find_field(parser.schema, *set.field);
  if (!found) {
    errors.push_back(QueryTextError::unknown_field(*set.field));
    return std::nullopt;
  }
  SetLiteral literal;
  // Refused elements are recorded and skipped, so the leaf may hold fewer terms than were written;
  // the recorded error still fails the whole parse. Repeated elements are passed on as they are.
  for (const std::string& element : set.elements) {
    BasicResult<Term, QueryTextError> term = range_boundary_term(parser, found->first, found->second, element);
    if (term.ok()) {
      literal.terms.push_back(std::move(term).value());
    } else {
      errors.push_back(std::move(term).error());
    }
  }
  return ResolvedAst::leaf(std::move(literal));
}

// First picks the targets to search, then makes leaves for each of them. Without a field the
// targets are the default fields; with a known name, that one field and its path; with an unknown
// name, the default JSON fields.
std::optional<ResolvedAst> resolve_literal(const QueryParser& parser, const LiteralAtom& literal, Errors& errors) {
  std::vector<QueryTarget> targets;
  if (!literal.field) {
    if (parser.default_fields.empty()) {
      errors.push_back(QueryTextError::no_default_field());
      return std::nullopt;
    }
    for (Field field : parser.default_fields) targets.push_back({field, "", literal.phrase});
  } else if (const auto found = schema_find_field(parser.schema, *literal.field)) {
    targets.push_back({found->first, std::string(found->second), literal.phrase});
  } else {
    // The unknown name is taken as a path: with a default JSON field j, color:red becomes the
    // target (j, "color", "red"). It is an unknown field only if no default field can take it.
    targets = json_default_field_targets(parser, *literal.field, literal.phrase);
    if (targets.empty()) {
      errors.push_back(QueryTextError::unknown_field(*literal.field));
      return std::nullopt;
    }
  }
  // Kept apart from the caller's errors until it is known whether any target gave a leaf. With
  // default fields body and a number, the word cat fails for the number but is found in body, and
  // that error is then dropped.
  Errors literal_errors;
  std::vector<ResolvedAst> leaves;
  for (const QueryTarget& target : targets) {
    BasicResult<std::vector<ResolvedLiteral>, QueryTextError> made =
        compute_target_literals(parser, target, literal.slop, literal.prefix);
    if (!made.ok()) {
      literal_errors.push_back(std::move(made).error());
      continue;
    }
    const auto boost = parser.field_boosts.find(target.field);
    for (ResolvedLiteral& resolved : made.value()) {
      ResolvedAst leaf = ResolvedAst::leaf(std::move(resolved));
      // The boost wraps each leaf and not the joined clause, because every target may have a
      // different factor. A factor of one adds no node.
      if (boost != parser.field_boosts.end() && !boost_is_one(boost->second)) {
        leaf = ResolvedAst::boosted(std::move(leaf), boost->second);
      }
      leaves.push_back(std::move(leaf));
    }
  }
  // A literal found somewhere is not refused for the fields where it could not be read.
  if (leaves.empty()) {
    // Targets may also give neither leaves nor errors; the empty clause then disappears in
    // trimming and nothing is reported.
    append(errors, std::move(literal_errors));
    return ResolvedAst::clause({});
  }
  if (leaves.size() == 1) return std::move(leaves[0]);
  std::vector<std::pair<ClauseKind, ResolvedAst>> entries;
  // Should entries let a match in any one of the targets be enough, whatever the parser's default
  // clause kind is.
  for (ResolvedAst& leaf : leaves) entries.emplace_back(ClauseKind::Should, std::move(leaf));
  return ResolvedAst::clause(std::move(entries));
}

// Recurses once per level of the user's tree and goes on after an error, so errors gather in
// written order. A part that fails yields an empty clause, which keeps the walk simple and is
// never converted, as the parse stops on the error.
ResolvedAst resolve(const QueryParser& parser, const UserInputAst& tree, Errors& errors) {
  const UserInputAst::Node& node = tree.node();
  if (const auto* clause = std::get_if<ClauseNode>(&node)) {
    std::vector<std::pair<ClauseKind, ResolvedAst>> entries;
    entries.reserve(clause->members.size());
    for (const ClauseMember& member : clause->members) {
      // Only a member written without a sign takes the parser's default kind.
      entries.emplace_back(member.kind.value_or(parser.default_clause_kind), resolve(parser, *member.tree, errors));
    }
    return ResolvedAst::clause(std::move(entries));
  }
  if (const auto* boost = std::get_if<BoostNode>(&node)) {
    ResolvedAst inner = resolve(parser, *boost->inner, errors);
    const auto factor = static_cast<float>(boost->boost);
    if (boost_is_one(factor)) return inner;
    return ResolvedAst::boosted(std::move(inner), factor);
  }
  auto [resolved, leaf_errors] = compute_resolved_ast_from_leaf(parser, std::get<LeafNode>(node).atom);
  append(errors, std::move(leaf_errors));
  return resolved ? std::move(*resolved) : ResolvedAst::clause({});
}

// True for a clause without entries as well. In resolved_ast_simplify this makes an empty Should
// or Must clause splice in zero entries, and so drop out.
bool all_same_kind(const ResolvedAst& tree, ClauseKind kind) {
  if (tree.kind != ResolvedAst::Kind::Clause) return false;
  for (const auto& entry : tree.entries) {
    if (entry.first != kind) return false;
  }
  return true;
}

std::string bound_text(const Bound<Term>& bound) {
  return bound_debug(bound, [](const Term& term) { return term.debug(); });
}

std::string terms_text(const std::vector<Term>& terms) {
  std::string out = "[";
  for (size_t i = 0; i < terms.size(); ++i) out += (i > 0 ? ", " : "") + terms[i].debug();
  return out + "]";
}

// Takes the literal by value and moves its terms into the query. A refusal by a query's
// constructor function is fatal here because it would mean the resolver broke its own rules, not
// that the user wrote something wrong.
std::unique_ptr<Query> leaf_query(const QueryParser& parser, ResolvedLiteral literal) {
  if (auto* term = std::get_if<TermLiteral>(&literal)) {
    // Looked up for single terms only; a phrase on a fuzzy field still becomes a phrase query. The
    // field is read before the term is moved away.
    const auto fuzzy = parser.fuzzy_settings.find(term->term.field());
    if (fuzzy != parser.fuzzy_settings.end()) {
      return std::make_unique<FuzzyTermQuery>(std::move(term->term), fuzzy->second.distance,
                                              fuzzy->second.transposition_cost_one, fuzzy->second.prefix);
    }
    return std::make_unique<TermQuery>(std::move(term->term), RecordLevel::WithFreqs);
  }
  if (auto* phrase = std::get_if<PhraseLiteral>(&literal)) {
    // The resolver only makes phrases of two or more terms of one field.
    if (phrase->prefix) {
      Result<PhrasePrefixQuery> query = phrase_prefix_query_new(std::move(phrase->terms));
      if (!query.ok()) fatal("the query parser made a phrase prefix its query refuses");
      return std::make_unique<PhrasePrefixQuery>(std::move(query).value());
    }
    Result<PhraseQuery> query = phrase_query_new(std::move(phrase->terms), phrase->slop);
    if (!query.ok()) fatal("the query parser made a phrase its query refuses");
    return std::make_unique<PhraseQuery>(std::move(query).value());
  }
  if (auto* range = std::get_if<RangeLiteral>(&literal)) {
    // The resolver never keeps a range open on both sides.
    Result<RangeQuery> query = range_query_new(std::move(range->bounds));
    if (!query.ok()) fatal("the query parser made a range its query refuses");
    return std::make_unique<RangeQuery>(std::move(query).value());
  }
  if (auto* set = std::get_if<SetLiteral>(&literal)) {
    return std::make_unique<TermSetQuery>(term_set_query_new(std::move(set->terms)));
  }
  // AllLiteral is the only alternative left. A new literal type without a branch above would
  // silently match every document.
  return std::make_unique<AllQuery>();
}

// Expects a trimmed tree, in which each clause outside a Boost has at least one entry.
std::unique_ptr<Query> convert(const QueryParser& parser, ResolvedAst tree) {
  switch (tree.kind) {
    case ResolvedAst::Kind::Clause: {
      std::vector<BooleanClause> subqueries;
      bool all_should = true;
      for (auto& [kind, subtree] : tree.entries) {
        // One entry of another kind is enough to clear the flag: a clause of two Should entries
        // passes 1 to BooleanQuery, while a Must and a Should entry pass 0. Entries removed by
        // trimming no longer count.
        all_should = all_should && kind == ClauseKind::Should;
        subqueries.emplace_back(kind, convert(parser, std::move(subtree)));
      }
      return std::make_unique<BooleanQuery>(std::move(subqueries), all_should ? 1 : 0);
    }
    case ResolvedAst::Kind::Boost:
      // Goes back through resolved_ast_to_query, not convert, because trimming does not look
      // inside a Boost. A boosted empty clause thus becomes a boosted EmptyQuery.
      return std::make_unique<BoostedQuery>(resolved_ast_to_query(parser, std::move(*tree.inner)), tree.boost);
    case ResolvedAst::Kind::Leaf: break;
  }
  return leaf_query(parser, std::move(*tree.literal));
}

}  // namespace

ResolvedAst ResolvedAst::clause(std::vector<std::pair<ClauseKind, ResolvedAst>> entries) {
  ResolvedAst tree;
  tree.kind = Kind::Clause;
  tree.entries = std::move(entries);
  return tree;
}

ResolvedAst ResolvedAst::leaf(ResolvedLiteral literal) {
  ResolvedAst tree;
  tree.kind = Kind::Leaf;
  tree.literal = std::move(literal);
  return tree;
}

ResolvedAst ResolvedAst::boosted(ResolvedAst inner, float boost) {
  ResolvedAst tree;
  tree.kind = Kind::Boost;
  // The child sits on the heap because a ResolvedAst cannot hold another one by value.
  tree.inner = std::make_unique<ResolvedAst>(std::move(inner));
  tree.boost = boost;
  return tree;
}

QueryParser query_parser_for_index(const Index& index, std::vector<Field> default_fields) {
  return QueryParser{std::move(default_fields), index.schema(), index.tokenizers(), {}, {}, ClauseKind::Should};
}

QueryParseResult query_parser_parse(const QueryParser& parser, std::string_view text) {
  std::optional<UserInputAst> tree = parse_user_query(text);
  if (!tree) return QueryTextError::syntax(std::string(text));
  auto [resolved, errors] = compute_resolved_ast(parser, *tree);
  // Checked before any query is built, so conversion never sees a tree with refused parts. The
  // errors stand in the order recorded, and only the first is handed out.
  if (!errors.empty()) return std::move(errors.front());
  return resolved_ast_to_query(parser, resolved_ast_simplify(std::move(resolved)));
}

std::pair<ResolvedAst, std::vector<QueryTextError>> compute_resolved_ast(const QueryParser& parser,
                                                                          const UserInputAst& tree) {
  Errors errors;
  ResolvedAst resolved = resolve(parser, tree, errors);
  // The empty clause is let through first because resolved_ast_all_negative is true for it, and
  // blank text must give EmptyQuery, not an error. A lone -a gives Clause[(MustNot, a)] and is
  // refused; -a b has a Should entry and passes. The error is added last, so an earlier one wins.
  if (!resolved.is_empty_clause() && resolved_ast_all_negative(resolved)) {
    errors.push_back(QueryTextError::only_exclusions());
  }
  return {std::move(resolved), std::move(errors)};
}

// A tree and errors can come together, as for a set with one refused element, and both can be
// missing, as for a range written open on both sides. Callers must look at each on its own.
std::pair<std::optional<ResolvedAst>, std::vector<QueryTextError>> compute_resolved_ast_from_leaf(
    const QueryParser& parser, const UserInputAtom& atom) {
  Errors errors;
  std::optional<ResolvedAst> tree;
  if (std::holds_alternative<AllAtom>(atom)) {
    tree = ResolvedAst::leaf(AllLiteral{});
  } else if (const auto* exists = std::get_if<ExistsAtom>(&atom)) {
    errors.push_back(QueryTextError::unsupported("Exists query on field " + exists->field +
                                                 " is not supported: a field cannot be searched for having a value"));
  } else if (const auto* range = std::get_if<RangeAtom>(&atom)) {
    tree = resolve_range(parser, *range, errors);
  } else if (const auto* set = std::get_if<SetAtom>(&atom)) {
    tree = resolve_set(parser, *set, errors);
  } else {
    tree = resolve_literal(parser, std::get<LiteralAtom>(atom), errors);
  }
  return {std::move(tree), std::move(errors)};
}

bool resolved_ast_all_negative(const ResolvedAst& tree) {
  const ResolvedAst* node = &tree;
  while (node->kind == ResolvedAst::Kind::Boost) node = node->inner.get();
  if (node->kind == ResolvedAst::Kind::Leaf) return false;
  for (const auto& [kind, subtree] : node->entries) {
    // A MustNot entry counts as negative whatever it holds; its subtree is not looked at, so a
    // double negation is still negative.
    if (kind != ClauseKind::MustNot && !resolved_ast_all_negative(subtree)) return false;
  }
  return true;
}

// Works from the leaves up, so several levels fold into one: a Should entry holding
// Clause[(Should, b), (Should, c)] beside (Should, a) gives a single clause of a, b and c in
// written order.
ResolvedAst resolved_ast_simplify(ResolvedAst tree) {
  if (tree.kind != ResolvedAst::Kind::Clause) return tree;
  std::vector<std::pair<ClauseKind, ResolvedAst>> entries;
  for (auto& [kind, subtree] : tree.entries) {
    ResolvedAst simplified = resolved_ast_simplify(std::move(subtree));
    // MustNot is left out because splicing would change the meaning: excluding a clause that
    // excludes a is not the same as excluding a. A clause of mixed kinds also stays nested, as its
    // Must entries bind only within it.
    if (kind != ClauseKind::MustNot && all_same_kind(simplified, kind)) {
      for (auto& inner : simplified.entries) entries.push_back(std::move(inner));
    } else {
      entries.emplace_back(kind, std::move(simplified));
    }
  }
  return ResolvedAst::clause(std::move(entries));
}

// Leaves and Boosts come back as they are, even a Boost around an empty clause.
std::optional<ResolvedAst> resolved_ast_trim(ResolvedAst tree) {
  if (tree.kind != ResolvedAst::Kind::Clause) return tree;
  std::vector<std::pair<ClauseKind, ResolvedAst>> entries;
  for (auto& [kind, subtree] : tree.entries) {
    // The subtree is trimmed first, so emptiness travels upwards: in Clause[(Must, Clause[]),
    // (Should, x)] the Must entry goes and Clause[(Should, x)] is left.
    if (std::optional<ResolvedAst> trimmed = resolved_ast_trim(std::move(subtree))) {
      entries.emplace_back(kind, std::move(*trimmed));
    }
  }
  if (entries.empty()) return std::nullopt;
  return ResolvedAst::clause(std::move(entries));
}

std::unique_ptr<Query> resolved_ast_to_query(const QueryParser& parser, ResolvedAst tree) {
  std::optional<ResolvedAst> trimmed = resolved_ast_trim(std::move(tree));
  // Nothing was left to search for, as with blank text.
  if (!trimmed) return std::make_unique<EmptyQuery>();
  return convert(parser, std::move(*trimmed));
}

std::vector<QueryTarget> json_default_field_targets(const QueryParser& parser, std::string_view field_name,
                                                    std::string_view text) {
  std::vector<QueryTarget> targets;
  for (Field field : parser.default_fields) {
    const FieldType& type = parser.schema.get_field_entry(field).field_type;
    // A JSON field without indexing options is passed over, since it has no terms to search. An
    // empty result tells resolve_literal that the field name is unknown.
    if (type.kind() == FieldTypeKind::JsonObject && type.json_object_options().indexing) {
      targets.push_back({field, std::string(field_name), std::string(text)});
    }
  }
  return targets;
}

std::string print_resolved_ast(const ResolvedAst& tree) {
  switch (tree.kind) {
    case ResolvedAst::Kind::Clause: {
      std::string out = "Clause[";
      for (size_t i = 0; i < tree.entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + std::string(clause_kind_name(tree.entries[i].first)) + ", " +
               print_resolved_ast(tree.entries[i].second) + ")";
      }
      return out + "]";
    }
    case ResolvedAst::Kind::Boost:
      return "Boost(" + print_resolved_ast(*tree.inner) + ", " + boost_text(tree.boost) + ")";
    case ResolvedAst::Kind::Leaf: break;
  }
  // Only a Leaf gets here, and a Leaf made by ResolvedAst::leaf has its literal set; a hand-built
  // one without it must not be printed.
  const ResolvedLiteral& literal = *tree.literal;
  if (const auto* term = std::get_if<TermLiteral>(&literal)) return term->term.debug();
  if (const auto* phrase = std::get_if<PhraseLiteral>(&literal)) {
    return std::string(phrase->prefix ? "PhrasePrefix(" : "Phrase(") + phrase_terms_debug(phrase->terms) +
           ", slop=" + std::to_string(phrase->slop) + ")";
  }
  if (const auto* range = std::get_if<RangeLiteral>(&literal)) {
    return "Range(" + bound_text(range->bounds.lower_bound) + ", " + bound_text(range->bounds.upper_bound) + ")";
  }
  if (const auto* set = std::get_if<SetLiteral>(&literal)) return "Set(" + terms_text(set->terms) + ")";
  return "All";
}

}  // namespace trovex
