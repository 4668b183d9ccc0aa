// BasicResult<T, E>: a value of type T or an error of type E, the one give-back type of every
// fallible call: the application's Result (result/result.h) and each of the engine's result types
// (trovex-common/basic_result.h) are aliases of it that differ only in the error they carry.
// BasicResult<void, E> is success or an error. Plain value type; safe to move between threads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lumenark {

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
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  // REQUIRES: !ok()
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }
  // REQUIRES: !ok(), and an error type with a `message` text (lumenark::Error).
  const std::string& message() const { return error().message; }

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
  // REQUIRES: !ok(), and an error type with a `message` text (lumenark::Error).
  const std::string& message() const { return error_->message; }

 private:
  std::optional<E> error_;
};

}  // namespace lumenark
