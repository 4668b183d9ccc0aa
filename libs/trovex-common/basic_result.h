// BasicResult<T, E>: a value of type T or an error of type E. Every result type of the engine is
// an alias of it (Result, DirResult, FstResult, JsonResult); they differ only in the error they
// carry. BasicResult<void, E> is success or an error. Plain value type; safe to move between threads.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace trovex {

template <typename T, typename E>
class [[nodiscard]] BasicResult {
 public:
  using value_type = T;
  using error_type = E;

  BasicResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  BasicResult(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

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
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  BasicResult() = default;
  BasicResult(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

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
