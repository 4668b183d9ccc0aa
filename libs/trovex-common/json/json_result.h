// JsonError and JsonResult<T>: what the strict JSON reader and the record readers built on it
// answer. An error is a message plus the line and column at which reading stopped (line from 1,
// column counting the bytes read on that line). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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
class [[nodiscard]] JsonResult {
 public:
  JsonResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit
  JsonResult(JsonError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  // REQUIRES: ok()
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // REQUIRES: !ok()
  const JsonError& error() const& { return std::get<1>(state_); }
  JsonError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, JsonError> state_;
};

template <>
class [[nodiscard]] JsonResult<void> {
 public:
  JsonResult() = default;
  JsonResult(JsonError error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  // REQUIRES: !ok()
  const JsonError& error() const& { return *error_; }
  JsonError&& error() && { return std::move(*error_); }

 private:
  std::optional<JsonError> error_;
};

using JsonStatus = JsonResult<void>;

}  // namespace trovex

#define TROVEX_JSON_RETURN_IF_ERROR(expr)                           \
  do {                                                              \
    auto&& trovex_json_status_ = (expr);                            \
    if (!trovex_json_status_.ok()) return std::move(trovex_json_status_).error(); \
  } while (0)

#define TROVEX_JSON_CONCAT_INNER_(a, b) a##b
#define TROVEX_JSON_CONCAT_(a, b) TROVEX_JSON_CONCAT_INNER_(a, b)
#define TROVEX_JSON_ASSIGN_OR_RETURN(decl, expr) \
  TROVEX_JSON_ASSIGN_OR_RETURN_IMPL_(TROVEX_JSON_CONCAT_(trovex_json_result_, __LINE__), decl, expr)
#define TROVEX_JSON_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                                        \
  if (!tmp.ok()) return std::move(tmp).error();             \
  decl = std::move(tmp).value()
