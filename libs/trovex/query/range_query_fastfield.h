// ColumnRangeWeight: a range query on a fast field answered from the field's column values
// instead of its term dictionary. Per segment the two bound terms become an inclusive range in
// the column's own value space (order-preserving u64 images for numbers and dates, term ordinals
// for text, 128-bit numbers for IP addresses), and a ColumnRangeDocIterator asks the column,
// batch by batch, which documents hold a value in it. Every match scores the boost.
//
// The weight is read-only once built and may serve several segments at once; each scorer and
// iterator belongs to one thread. The column values are shared read-only with other readers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trovex-columnar/column.h"
#include "trovex-common/bounds_range.h"
#include "trovex/core/weight.h"
#include "trovex/schema/term.h"

namespace trovex {

inline constexpr uint32_t kColumnRangeFirstBatch = 128;
inline constexpr uint32_t kColumnRangeMaxBatch = 100000;
// A seek further than this past the previous seek target starts again with a narrow batch.
inline constexpr uint32_t kColumnRangeNearSeek = 127;

// The documents of one segment whose column holds a value in [start, end]. Batches of doc
// numbers are fetched from the column with widths 128, 256, ... up to 100000; a far seek brings
// the width back to 128, and the docs a seek jumps over are never read. Built positioned on its
// first match. `T` is uint64_t or an IPv6 address.
template <typename T>
class ColumnRangeDocIterator final : public DocIterator {
 public:
  ColumnRangeDocIterator(columnar::Column<T> column, T start, T end);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return cursor_ < loaded_docs_.size() ? loaded_docs_[cursor_] : END_OF_DOCS; }
  // The column's doc count, not the number of matches: an intersection leads with its others.
  uint32_t estimated_len() const override { return num_docs_; }

  // The first doc number and the width of the next batch.
  uint32_t next_fetch_start() const { return next_fetch_start_; }
  uint32_t fetch_horizon() const { return fetch_horizon_; }

 private:
  // Fetches batches until one holds a doc at the cursor or the column ends; does nothing while
  // the current batch still holds docs.
  void fetch();

  std::vector<uint32_t> loaded_docs_;
  size_t cursor_ = 0;
  std::optional<uint32_t> last_seek_;
  columnar::Column<T> column_;
  T start_;
  T end_;
  uint32_t num_docs_;
  uint32_t next_fetch_start_ = 0;
  uint32_t fetch_horizon_ = kColumnRangeFirstBatch;
};

extern template class ColumnRangeDocIterator<uint64_t>;
extern template class ColumnRangeDocIterator<columnar::Ipv6Address>;

// The bound conversions, each answering none when the range can hold no value at all.
//
// An i64 bound on a u64 column: a negative lower bound is open; a negative included upper
// bound empties the range; an excluded upper bound is raised to at least 0.
std::optional<Bound<uint64_t>> i64_bound_on_u64_column(const Bound<int64_t>& bound, bool is_lower);
// A u64 bound on an i64 column: values above the largest i64 empty a lower bound and open an
// upper one.
std::optional<Bound<int64_t>> u64_bound_on_i64_column(const Bound<uint64_t>& bound, bool is_lower);
// An f64 bound on an integer column keeps exactly the integers that satisfy it: a fraction
// becomes the next integer inwards (included), values beyond the type open or empty the bound,
// NaN becomes Included 0. The value is range-checked before it is converted.
std::optional<Bound<int64_t>> f64_bound_on_i64_column(const Bound<double>& bound, bool is_lower);
std::optional<Bound<uint64_t>> f64_bound_on_u64_column(const Bound<double>& bound, bool is_lower);

// A text bound as a term-ordinal bound through the column's dictionary: a text it lacks stands
// for the ordinal of the next text (the largest u64 when none follows), included for a lower
// bound, excluded for an upper one. IoError when the dictionary cannot be read.
[[nodiscard]] Result<Bound<uint64_t>> text_bound_to_ordinal_bound(const columnar::TermDictionary& dictionary,
                                                                  const Bound<std::vector<uint8_t>>& bound,
                                                                  bool is_lower);

struct U64ValueRange {
  uint64_t start;
  uint64_t end;
};
// The inclusive range of two u64 bounds over values in [min, max]: the start is clamped up to
// min, the end is left as given; none when the range is empty.
std::optional<U64ValueRange> u64_value_range(const Bound<uint64_t>& lower, const Bound<uint64_t>& upper, uint64_t min,
                                             uint64_t max);

class ColumnRangeWeight final : public Weight {
 public:
  explicit ColumnRangeWeight(BoundsRange<Term> bounds) : bounds_(std::move(bounds)) {}

  // An EmptyScorer when the segment has no column of the field's name with an allowed code or
  // the range holds no value; errors from opening a column or reading its dictionary unchanged;
  // InvalidArgument for a bool field, a bound that is not an address on an IP field, and JSON
  // values the columns cannot compare.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "Const" with 1.0 for a document in range; InvalidArgument "Document #({doc}) does not
  // match" otherwise.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override { return weight_default_count(*this, reader); }

  const BoundsRange<Term>& bounds() const { return bounds_; }

 private:
  BoundsRange<Term> bounds_;
};

}  // namespace trovex
