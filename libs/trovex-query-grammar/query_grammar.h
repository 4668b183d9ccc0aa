// The query grammar: reads the text a user types into the search box into a UserInputAst. It is
// strict: it succeeds only when the whole text is read, and a failure carries nothing (the query
// parser reports it as a syntax error holding the text). It consults no schema. Pure; any thread.
//
// Parentheses, field groups and NOT together nest at most kMaxQueryNesting levels; deeper text
// fails. No rule reads the same clause twice, so a parse takes time linear in the text length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trovex-query-grammar/user_input_ast.h"

namespace trovex {

inline constexpr int kMaxQueryNesting = 256;

// The tree of `text`, or none when the text is not a query. Empty or white-space-only text gives
// the empty Clause.
[[nodiscard]] std::optional<UserInputAst> parse_user_query(std::string_view text);

// The same, counting every rule entered into *rule_entries and every look at a character of the
// text, inside rules too, into *chars_read (for the tests that bound the work).
[[nodiscard]] std::optional<UserInputAst> parse_user_query_counted(std::string_view text, uint64_t* rule_entries,
                                                                   uint64_t* chars_read);

// The 16 characters a field name holds only escaped by a backslash.
inline constexpr std::u32string_view FIELD_NAME_SPECIAL_CHARS = U"+^`:{}\"'[]()!\\* ";

}  // namespace trovex
