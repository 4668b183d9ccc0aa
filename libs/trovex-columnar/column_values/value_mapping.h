// The order-preserving mappings between a u64 column's stored values and its value types: each
// has from_stored (the row's value) and to_stored (a range bound in the stored domain). Pure.
#pragma once

#include <bit>
#include <cstdint>

#include "trovex-common/date_time.h"

namespace trovex::columnar {

inline constexpr uint64_t kStoredSignBit = uint64_t{1} << 63;

struct U64Mapping {
  using Value = uint64_t;
  static Value from_stored(uint64_t v) { return v; }
  static uint64_t to_stored(Value y) { return y; }
};

// Flipping the sign bit orders two's complement values as unsigned ones.
struct I64Mapping {
  using Value = int64_t;
  static Value from_stored(uint64_t v) { return static_cast<int64_t>(v ^ kStoredSignBit); }
  static uint64_t to_stored(Value y) { return static_cast<uint64_t>(y) ^ kStoredSignBit; }
};

struct DateMapping {
  using Value = DateTime;
  static Value from_stored(uint64_t v) { return DateTime{I64Mapping::from_stored(v)}; }
  static uint64_t to_stored(Value y) { return I64Mapping::to_stored(y.timestamp_nanos); }
};

// Negative doubles have all bits inverted, others the sign bit set: -0.0 sorts just below +0.0.
struct F64Mapping {
  using Value = double;
  static Value from_stored(uint64_t v) {
    return std::bit_cast<double>(v >= kStoredSignBit ? v & ~kStoredSignBit : ~v);
  }
  static uint64_t to_stored(Value y) {
    const uint64_t bits = std::bit_cast<uint64_t>(y);
    return (bits & kStoredSignBit) != 0 ? ~bits : bits | kStoredSignBit;
  }
};

struct BoolMapping {
  using Value = bool;
  static Value from_stored(uint64_t v) { return v != 0; }
  static uint64_t to_stored(Value y) { return y ? 1 : 0; }
};

// The row starts of a multi-valued column index.
struct U32Mapping {
  using Value = uint32_t;
  static Value from_stored(uint64_t v) { return static_cast<uint32_t>(v); }
  static uint64_t to_stored(Value y) { return y; }
};

}  // namespace trovex::columnar
