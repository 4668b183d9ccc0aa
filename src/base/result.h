// Result<T>: a value or an operator-facing error text. Commands and services return it instead of
// throwing across module boundaries; the text is what the caller's promise is rejected with.
// Plain value type: safe to move between threads, no shared state.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumenark {

// The error half of a Result: the exact text the operator (or the calling page) sees.
struct Error {
  std::string message;
};

// Builds an Error; `Result<int> r = fail("Unknown deck");` reads well at call sites.
inline Error fail(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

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

  // REQUIRES: !ok()
  const Error& error() const { return std::get<1>(state_); }
  const std::string& message() const { return error().message; }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

// Result<void>: success or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const Error& error() const { return *error_; }
  const std::string& message() const { return error_->message; }

 private:
  std::optional<Error> error_;
};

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
