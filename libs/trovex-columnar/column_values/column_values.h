// ColumnValues<T>: one value per row of a column, the interface every value codec serves (the
// three u64 codecs of u64_values.h under each value mapping, and the compact-space IP values).
// A values object is immutable once opened and shared through std::shared_ptr; it keeps its
// share of the file's bytes alive, so any number of threads may read it at once. Rows at or
// beyond value_count() are outside the contract of every row operation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trovex-common/fatal.h"

namespace trovex::columnar {

template <typename T>
class ColumnValuesIter;

template <typename T>
class ColumnValues {
 public:
  virtual ~ColumnValues() = default;

  virtual T get_val(uint32_t row) const = 0;
  // Appends to `hits`, ascending, every row of [row_start, row_end) whose value lies in [lo, hi].
  // The caller passes an empty `hits`; the bit-packed codec empties it first.
  virtual void row_ids_in_value_range(const T& lo, const T& hi, uint32_t row_start, uint32_t row_end,
                                      std::vector<uint32_t>& hits) const = 0;
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  virtual uint32_t value_count() const = 0;

  // out[k] = get_val(rows[k]). REQUIRES: equal lengths (fatal otherwise).
  void get_batch(std::span<const uint32_t> rows, std::span<T> out) const {
    if (rows.size() != out.size()) fatal("assertion failed: indexes.len() == output.len()");
    for (size_t k = 0; k < rows.size(); ++k) out[k] = get_val(rows[k]);
  }
  void get_batch_optional(std::span<const uint32_t> rows, std::span<std::optional<T>> out) const {
    if (rows.size() != out.size()) fatal("assertion failed: indexes.len() == output.len()");
    for (size_t k = 0; k < rows.size(); ++k) out[k] = get_val(rows[k]);
  }
  // out[k] = get_val(start + k), the row taken modulo 2^32.
  void get_consecutive(uint64_t start, std::span<T> out) const {
    for (size_t k = 0; k < out.size(); ++k) out[k] = get_val(static_cast<uint32_t>(start + k));
  }
  // Rows 0 .. value_count() - 1 in order. The iterator borrows this object.
  ColumnValuesIter<T> iter() const { return ColumnValuesIter<T>(*this); }
};

// A fresh iterator stands before row 0; next() answers nothing once every row was read.
template <typename T>
class ColumnValuesIter {
 public:
  explicit ColumnValuesIter(const ColumnValues<T>& values) : values_(&values), end_(values.value_count()) {}

  std::optional<T> next() {
    if (next_ >= end_) return std::nullopt;
    return values_->get_val(next_++);
  }
  uint32_t remaining() const { return end_ - next_; }
  // Skips n values, as n calls of next() would.
  void advance_by(uint32_t n) { next_ = n >= remaining() ? end_ : next_ + n; }
  std::optional<T> nth(uint32_t n) {
    advance_by(n);
    return next();
  }

 private:
  const ColumnValues<T>* values_;
  uint32_t next_ = 0;
  uint32_t end_;
};

}  // namespace trovex::columnar
