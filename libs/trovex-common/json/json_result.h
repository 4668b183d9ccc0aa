// JsonError and JsonResult<T>: what the strict JSON reader and the record readers built on it
// answer. An error is a message plus the line and column at which reading stopped (line from 1,
// column counting the bytes read on that line). Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "trovex-common/basic_result.h"

namespace trovex {

struct JsonPosition {
  uint64_t line = 1;
  uint64_t column = 0;
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

struct JsonError {
  std::string message;
  uint64_t line = 1;
  uint64_t column = 0;

  static JsonError at(std::string message, JsonPosition position) {
    return JsonError{std::move(message), position.line, position.column};
  }
  // "msg at line 1 column 5".
  std::string display() const;
  // Error("msg", line: 1, column: 5): the message in debug form.
  std::string debug() const;
};

template <typename T>
using JsonResult = BasicResult<T, JsonError>;
using JsonStatus = JsonResult<void>;

}  // namespace trovex

// Older names of the shared helpers.
#define TROVEX_JSON_RETURN_IF_ERROR(expr) TROVEX_RETURN_IF_ERROR(expr)
#define TROVEX_JSON_ASSIGN_OR_RETURN(decl, expr) TROVEX_ASSIGN_OR_RETURN(decl, expr)
