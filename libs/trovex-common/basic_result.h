// The engine's name for the shared value-or-error type (result/basic_result.h), and the macros that
// return its errors. Every result type of the engine is an alias of it (Result, DirResult, FstResult,
// JsonResult); they differ only in the error they carry.
#pragma once

#include "result/basic_result.h"

namespace trovex {

using lumenark::BasicResult;

}  // namespace trovex

// Returns the error of `expr` (any BasicResult) from the enclosing function, whose own result
// type must be constructible from that error.
#define TROVEX_RETURN_IF_ERROR(expr)                                    \
  do {                                                                  \
    auto&& trovex_status_ = (expr);                                     \
    if (!trovex_status_.ok()) return std::move(trovex_status_).error(); \
  } while (0)

#define TROVEX_CONCAT_INNER_(a, b) a##b
#define TROVEX_CONCAT_(a, b) TROVEX_CONCAT_INNER_(a, b)

// TROVEX_ASSIGN_OR_RETURN(auto x, make_x()); binds the value or returns the error.
#define TROVEX_ASSIGN_OR_RETURN(decl, expr) \
  TROVEX_ASSIGN_OR_RETURN_IMPL_(TROVEX_CONCAT_(trovex_result_, __LINE__), decl, expr)
#define TROVEX_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                                   \
  if (!tmp.ok()) return std::move(tmp).error();        \
  decl = std::move(tmp).value()
