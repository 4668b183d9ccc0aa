// Compact-space u128 column values (the IP-address columns): the value ranges in use, numbered
// densely from code 1, and one bit-packed code per row. Two views of the same bytes: IPv6
// addresses (the IpAddr column) and the raw codes as u64 (a column opened as u64). Opening
// checks the ranges, the footer's bounds and every row's code, so decoding never leaves the
// ranges. Immutable; shares the column's bytes; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "trovex-bitpacker/fixed_width_unpacker.h"
#include "trovex-columnar/column_values/column_values.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex::columnar {

using U128 = unsigned __int128;
using Ipv6Address = std::array<uint8_t, 16>;  // most significant byte first

U128 ipv6_to_u128(const Ipv6Address& address);
Ipv6Address u128_to_ipv6(U128 value);

struct CompactRange {
  U128 start;
  U128 end;  // inclusive
  uint32_t compact_start;
};

// A value's code, or the gap it lies in (the index of the range after the gap).
struct CompactEncoding {
  bool found;
  uint32_t code_or_next_range;
};

class CompactSpace {
 public:
  // Errors: InvalidData "Reach end of buffer while reading VInt", "Unknown code `{}.`",
  // "mid > len", the unpacker's width text and the corrupted-values texts of column_error.h;
  // UnexpectedEof "failed to fill whole buffer" for a missing codec byte or a short footer.
  static Result<std::shared_ptr<const CompactSpace>> open(OwnedBytes bytes);

  U128 decode(uint32_t code) const;
  CompactEncoding encode(U128 value) const;
  uint32_t code_of_row(uint32_t row) const {
    return static_cast<uint32_t>(unpacker_.get(row, data_.as_span()));
  }
  // Rows of [row_start, row_end) whose value lies in [lo, hi], into `hits` (left as it was
  // when no row can match).
  void rows_in_value_range(U128 lo, U128 hi, uint32_t row_start, uint32_t row_end, std::vector<uint32_t>& hits) const;

  U128 min_value() const { return min_value_; }
  U128 max_value() const { return max_value_; }
  uint32_t num_vals() const { return num_vals_; }
  const std::vector<CompactRange>& ranges() const { return ranges_; }

 private:
  CompactSpace(OwnedBytes data, FixedWidthUnpacker unpacker, U128 min_value, U128 max_value, uint32_t num_vals,
               std::vector<CompactRange> ranges)
      : data_(std::move(data)), unpacker_(unpacker), min_value_(min_value), max_value_(max_value),
        num_vals_(num_vals), ranges_(std::move(ranges)) {}

  OwnedBytes data_;  // the packed codes and everything after them
  FixedWidthUnpacker unpacker_;
  U128 min_value_;
  U128 max_value_;
  uint32_t num_vals_;
  std::vector<CompactRange> ranges_;
};

std::shared_ptr<const ColumnValues<Ipv6Address>> compact_space_ipv6_view(std::shared_ptr<const CompactSpace> space);
std::shared_ptr<const ColumnValues<uint64_t>> compact_space_u64_view(std::shared_ptr<const CompactSpace> space);

}  // namespace trovex::columnar
