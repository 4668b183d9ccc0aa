// BoundsRange: the lower and upper bound of a range query, each Included(value), Excluded(value)
// or Unbounded, with its record-form debug text. Plain value; any thread.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "trovex-common/debug_text.h"

namespace trovex {

template <typename T>
struct Bound {
  enum class Kind : unsigned char { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  T value{};

  static Bound included(T v) { return {Kind::Included, std::move(v)}; }
  static Bound excluded(T v) { return {Kind::Excluded, std::move(v)}; }
  static Bound unbounded() { return {Kind::Unbounded, T{}}; }
};

template <typename T>
struct BoundsRange {
  Bound<T> lower_bound;
  Bound<T> upper_bound;
};

// Included(5), Excluded("a") or Unbounded, the value written by `value_debug`.
template <typename T, typename ValueDebug>
std::string bound_debug(const Bound<T>& bound, ValueDebug&& value_debug) {
  switch (bound.kind) {
    case Bound<T>::Kind::Included: return "Included(" + value_debug(bound.value) + ")";
    case Bound<T>::Kind::Excluded: return "Excluded(" + value_debug(bound.value) + ")";
    case Bound<T>::Kind::Unbounded: break;
  }
  return "Unbounded";
}

// BoundsRange { lower_bound: Included(1), upper_bound: Unbounded }
template <typename T, typename ValueDebug>
std::string bounds_range_debug(const BoundsRange<T>& range, ValueDebug&& value_debug) {
  return "BoundsRange { lower_bound: " + bound_debug(range.lower_bound, value_debug) +
         ", upper_bound: " + bound_debug(range.upper_bound, value_debug) + " }";
}

// Numbers in decimal, texts quoted.
template <typename T>
std::string bounds_range_debug(const BoundsRange<T>& range) {
  return bounds_range_debug(range, [](const T& v) {
    if constexpr (std::is_arithmetic_v<T>) {
      return std::to_string(v);
    } else {
      return debug_quote(v);
    }
  });
}

}  // namespace trovex
