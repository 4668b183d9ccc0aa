// QueryParser: turns a user's query text into one engine Query for one index. The grammar reads
// the text into a UserInputAst; resolving it against the schema gives a ResolvedAst whose leaves
// hold finished terms (and the QueryTextErrors met on the way); the tree is simplified and
// converted into term, fuzzy, term-set, phrase, phrase-prefix, range, boolean, all, empty and
// boosted queries. The parse is strict: the first error recorded fails it and no partial query
// is handed out. The user-visible error texts are listed in query_text_error.h.
//
// A QueryParser is a plain record; a parse only reads it, so one parser serves any number of
// parses on any threads at once. Queries and trees returned belong to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "trovex-common/basic_result.h"
#include "trovex-common/bounds_range.h"
#include "trovex-query-grammar/clause_kind.h"
#include "trovex-query-grammar/user_input_ast.h"
#include "trovex/core/query.h"
#include "trovex/query/phrase_query.h"
#include "trovex/query/term_set_query.h"
#include "trovex/queryparser/query_text_error.h"
#include "trovex/schema/schema.h"
#include "trovex/schema/term.h"
#include "trovex/tokenizer/tokenizer_manager.h"

namespace trovex {

class Index;

// Copied into the FuzzyTermQuery of a single-term literal of the field.
struct FuzzySetting {
  bool prefix = false;
  uint8_t distance = 0;
  bool transposition_cost_one = false;
};

struct QueryParser {
  // Searched by a literal written without a field, in this order; may be empty.
  std::vector<Field> default_fields;
  // Schema and TokenizerManager are shared handles: copies read one schema and one registry.
  Schema schema;
  TokenizerManager tokenizers;
  // Multiplies every literal leaf of the field.
  std::map<Field, float> field_boosts;
  std::map<Field, FuzzySetting> fuzzy_settings;
  // The kind of a clause written without "+" or "-".
  ClauseKind default_clause_kind = ClauseKind::Should;
};

// The parser the library search uses on an opened index: the index's schema and tokenizers,
// these default fields, no boosts, no fuzzy fields, unprefixed clauses Should.
QueryParser query_parser_for_index(const Index& index, std::vector<Field> default_fields);

using QueryParseResult = BasicResult<std::unique_ptr<Query>, QueryTextError>;

// The query of `text`, or the first error met. Blank text gives EmptyQuery.
[[nodiscard]] QueryParseResult query_parser_parse(const QueryParser& parser, std::string_view text);

// The literals of the resolved tree.
struct TermLiteral {
  Term term;
};
struct PhraseLiteral {
  std::vector<PhraseTerm> terms;  // (position, term) in token order, all of one field
  uint32_t slop = 0;
  bool prefix = false;  // the last term is a prefix
};
struct RangeLiteral {
  BoundsRange<Term> bounds;
};
struct SetLiteral {
  std::vector<Term> terms;
};
struct AllLiteral {};
using ResolvedLiteral = std::variant<TermLiteral, PhraseLiteral, RangeLiteral, SetLiteral, AllLiteral>;

// A Clause (entries in written order, possibly none), a Leaf or a Boost. Owns its children.
struct ResolvedAst {
  enum class Kind : uint8_t { Clause, Leaf, Boost };
  Kind kind = Kind::Clause;
  std::vector<std::pair<ClauseKind, ResolvedAst>> entries;  // Clause
  std::optional<ResolvedLiteral> literal;                   // Leaf
  std::unique_ptr<ResolvedAst> inner;                       // Boost
  float boost = 1.0f;                                       // Boost

  static ResolvedAst clause(std::vector<std::pair<ClauseKind, ResolvedAst>> entries);
  static ResolvedAst leaf(ResolvedLiteral literal);
  static ResolvedAst boosted(ResolvedAst inner, float boost);
  bool is_empty_clause() const { return kind == Kind::Clause && entries.empty(); }
};

// One place a literal is searched: a field, the JSON path below a JSON field's root (empty
// otherwise, escapes kept as written) and the literal's text.
struct QueryTarget {
  Field field;
  std::string json_path;
  std::string text;
};

// The tree resolved against the schema, and the errors in the order recorded (OnlyExclusions
// last).
std::pair<ResolvedAst, std::vector<QueryTextError>> compute_resolved_ast(const QueryParser& parser,
                                                                          const UserInputAst& tree);
std::pair<std::optional<ResolvedAst>, std::vector<QueryTextError>> compute_resolved_ast_from_leaf(
    const QueryParser& parser, const UserInputAtom& atom);

// Through Boosts; a Leaf is false; a Clause is true when every entry is MustNot or all negative.
bool resolved_ast_all_negative(const ResolvedAst& tree);
// Should and Must entries holding a Clause of entries of their own kind are replaced by those
// entries; Boost contents are left alone.
ResolvedAst resolved_ast_simplify(ResolvedAst tree);
// Clauses keep only entries that trim to something; none when nothing is left.
std::optional<ResolvedAst> resolved_ast_trim(ResolvedAst tree);
std::unique_ptr<Query> resolved_ast_to_query(const QueryParser& parser, ResolvedAst tree);

// One target per default JSON object field with indexing options, the written name as its path.
std::vector<QueryTarget> json_default_field_targets(const QueryParser& parser, std::string_view field_name,
                                                    std::string_view text);

// Clause[(Should, Term(...)), (Must, Boost(Phrase([(0, Term(...)), (1, Term(...))], slop=2), 2))],
// Range(Included(Term(...)), Unbounded), Set([Term(...)]), All.
std::string print_resolved_ast(const ResolvedAst& tree);

}  // namespace trovex
