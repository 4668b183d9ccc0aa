// trovex::Result<T>: a value or an EngineError, the return type of every fallible engine
// operation (the engine keeps its own rather than lumenark::Result because its errors carry kinds).
// Plain value type; safe to move between threads.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "trovex-common/engine_error.h"

namespace trovex {

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}           // NOLINT: implicit by design
  Result(EngineError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  // REQUIRES: !ok()
  const EngineError& error() const& { return std::get<1>(state_); }
  EngineError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, EngineError> state_;
};

// Result<void>: success or an EngineError.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(EngineError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const EngineError& error() const& { return *error_; }
  EngineError&& error() && { return std::move(*error_); }

 private:
  std::optional<EngineError> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace trovex

// Returns the error of `expr` (a trovex Result or Status) from the enclosing function, which must
// itself return a trovex Result or Status.
#define TROVEX_RETURN_IF_ERROR(expr)                              \
  do {                                                            \
    auto&& trovex_status_ = (expr);                               \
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
