// The value kinds of a sorted-string table, one reader each: none (value dictionaries of string
// and bytes columns), byte ranges (the column list of a columnar file) and block locations (the
// version-2 block index). load() decodes a block's values section and answers how many bytes it
// took; value(i) is the i-th key's value. Readers belong to one caller and reuse their list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "trovex-common/result.h"

namespace trovex::sstable {

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Where a data block lies in the data area and the term ordinal of its first key.
struct BlockLocation {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  uint64_t first_term_ordinal = 0;
  friend bool operator==(const BlockLocation&, const BlockLocation&) = default;
};

struct NoValue {
  friend bool operator==(const NoValue&, const NoValue&) = default;
};

class VoidValueReader {
 public:
  using Value = NoValue;
  Result<size_t> load(std::span<const uint8_t>) { return size_t{0}; }
  size_t count() const { return std::numeric_limits<size_t>::max(); }
  const Value& value(size_t) const { return value_; }

 private:
  Value value_;
};

// LEB128 c (boundaries), then when c > 0 the first boundary and c - 1 deltas.
class RangeValueReader {
 public:
  using Value = ByteRange;
  // Fails (InvalidData) when the count promises more numbers than the block holds.
  Result<size_t> load(std::span<const uint8_t> block);
  size_t count() const { return values_.size(); }
  const Value& value(size_t i) const { return values_[i]; }

 private:
  std::vector<ByteRange> values_;
};

// LEB128 n, LEB128 first start, then n pairs (length, ordinal delta).
class BlockLocationValueReader {
 public:
  using Value = BlockLocation;
  Result<size_t> load(std::span<const uint8_t> block);
  size_t count() const { return values_.size(); }
  const Value& value(size_t i) const { return values_[i]; }

 private:
  std::vector<BlockLocation> values_;
};

}  // namespace trovex::sstable
