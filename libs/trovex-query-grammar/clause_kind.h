// How a clause takes part in a boolean combination. Shared by the query grammar's tree and the
// boolean query, so the codes are fixed: Should 0, Must 1 (written "+"), MustNot 2 (written "-").
#pragma once

#include <cstdint>
#include <string_view>

namespace trovex {

enum class ClauseKind : uint8_t { Should = 0, Must = 1, MustNot = 2 };

inline std::string_view clause_kind_name(ClauseKind kind) {
  switch (kind) {
    case ClauseKind::Should: return "Should";
    case ClauseKind::Must: return "Must";
    case ClauseKind::MustNot: return "MustNot";
  }
  return "?";
}

}  // namespace trovex
