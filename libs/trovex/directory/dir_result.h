// DirResult<T, E>: a value or one of the directory layer's own error values (OpenReadError,
// LockFileError, IoError, ...). The directory operations answer these typed errors rather than an
// EngineError, so callers can tell a missing file from a damaged one. Plain value; any thread.
#pragma once

#include <utility>
#include <variant>

#include "trovex-common/io_error.h"

namespace trovex {

struct Unit {};

template <typename T, typename E>
class [[nodiscard]] DirResult {
 public:
  using value_type = T;
  using error_type = E;

  DirResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  DirResult(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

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
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <typename T>
using IoResult = DirResult<T, IoError>;
using IoStatus = DirResult<Unit, IoError>;

}  // namespace trovex
