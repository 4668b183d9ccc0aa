// The literals one query target stands for, and the single term of a range or set boundary:
// where field types meet query text. Text is tokenised with the field's own tokenizer; typed
// fields read their value texts strictly; JSON fields get a path prefix and a typed value or
// text terms behind it. Pure functions of their arguments; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "trovex-common/basic_result.h"
#include "trovex/queryparser/query_parser.h"
#include "trovex/queryparser/query_text_error.h"

namespace trovex {

// Nothing, one, or two literals (a typed JSON value before its text term or phrase); or the
// target's one error.
BasicResult<std::vector<ResolvedLiteral>, QueryTextError> compute_target_literals(const QueryParser& parser,
                                                                                  const QueryTarget& target,
                                                                                  uint32_t slop, bool prefix);

// A text field's literal: a phrase of two or more tokens (NoPositions without positions), a term
// of one token, nothing without a token; PrefixNeedsTwoTerms for a prefix of fewer than two.
BasicResult<std::optional<ResolvedLiteral>, QueryTextError> text_field_literal(
    std::string_view field_name, Field field, std::string_view text, uint32_t slop, bool prefix,
    const TextFieldIndexing& indexing, TokenizerChain& tokenizer);

// The term of one range or set boundary text; dates keep their fraction of a second.
BasicResult<Term, QueryTextError> range_boundary_term(const QueryParser& parser, Field field,
                                                      std::string_view json_path, std::string_view text);

}  // namespace trovex
