// Result<T>: a value or an operator-facing error text. Commands, services and the media libraries
// return it instead of throwing across module boundaries; the text is what the caller's promise is
// rejected with. The shared BasicResult with lumenark::Error as its error. Plain value type: safe to
// move between threads, no shared state.
#pragma once

#include <string>
#include <utility>

#include "result/basic_result.h"

namespace lumenark {

// The error half of a Result: the exact text the operator (or the calling page) sees.
struct Error {
  std::string message;
};

// Builds an Error; `Result<int> r = fail("Unknown deck");` reads well at call sites.
inline Error fail(std::string message) { return Error{std::move(message)}; }

template <typename T>
using Result = BasicResult<T, Error>;

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace lumenark

// Returns the error of `expr` (a Result or Status) from the enclosing function, which must itself
// return a Result or Status.
#define LUMENARK_RETURN_IF_ERROR(expr)                        \
  do {                                                        \
    auto&& lumenark_status_ = (expr);                         \
    if (!lumenark_status_.ok()) return lumenark_status_.error(); \
  } while (0)

#define LUMENARK_CONCAT_INNER_(a, b) a##b
#define LUMENARK_CONCAT_(a, b) LUMENARK_CONCAT_INNER_(a, b)

// LUMENARK_ASSIGN_OR_RETURN(auto x, make_x()); binds the value or returns the error.
#define LUMENARK_ASSIGN_OR_RETURN(decl, expr) \
  LUMENARK_ASSIGN_OR_RETURN_IMPL_(LUMENARK_CONCAT_(lumenark_result_, __LINE__), decl, expr)
#define LUMENARK_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                                     \
  if (!tmp.ok()) return tmp.error();                     \
  decl = std::move(tmp).value()
