// TermRangeWeight: walks one field's term dictionary from a lower to an upper bound of value
// bytes and gathers every document of the terms it meets into a BitSet before the first document
// is returned; every match scores the boost. The range query builds it without a limit, the
// phrase prefix query with one. Read-only once built; each scorer belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trovex-common/bounds_range.h"
#include "trovex/core/weight.h"
#include "trovex/schema/field.h"

namespace trovex {

using ValueBound = Bound<std::vector<uint8_t>>;

class TermRangeWeight final : public Weight {
 public:
  // `limit`: the most terms read per segment, in key order. `term_header`: the bytes before the
  // key in the field's terms (Term::as_bytes()), when known: a term a segment keeps as a dense bit
  // set is then read from it rather than from its postings.
  TermRangeWeight(std::optional<uint64_t> limit, ValueBound lower_bound, ValueBound upper_bound, Field field,
                  std::vector<uint8_t> term_header = {})
      : limit_(limit),
        lower_bound_(std::move(lower_bound)),
        upper_bound_(std::move(upper_bound)),
        field_(field),
        term_header_(std::move(term_header)) {}

  // The field reader's error; IoError for a term stream or postings that cannot be read.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "RangeQuery" with 1.0 for a document in range; InvalidArgument "Document #({doc}) does not
  // match" otherwise.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override { return weight_default_count(*this, reader); }

  std::optional<uint64_t> limit() const { return limit_; }
  const ValueBound& lower_bound() const { return lower_bound_; }
  const ValueBound& upper_bound() const { return upper_bound_; }
  Field field() const { return field_; }

 private:
  std::optional<uint64_t> limit_;
  ValueBound lower_bound_;
  ValueBound upper_bound_;
  Field field_;
  std::vector<uint8_t> term_header_;
};

}  // namespace trovex
