// Opening a u64 column values section: the codec byte, the stats header and one of three codecs
// (bit-packed after min and gcd, one line plus residuals, one line per 512-row block), served
// under a value mapping of value_mapping.h. The packed bytes stay shared with the file's buffer.
// Opening checks that every row's packed bits lie in the section, so no later read leaves it.
#pragma once

#include <cstdint>
#include <memory>

#include "trovex-columnar/column_values/column_values.h"
#include "trovex-columnar/column_values/value_mapping.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex::columnar {

struct U64ValueStats {
  uint64_t min = 0;
  uint64_t gcd = 1;
  uint64_t max = 0;  // min + gcd * amplitude, modulo 2^64
  uint32_t row_count = 0;
};

// The line at position p: intercept + (slope * p modulo 2^64, arithmetic shift right by 32).
uint64_t linear_line_at(uint64_t slope, uint64_t intercept, uint32_t position);

// The bit-packed codec's width for an amplitude: 0, its bit length up to 56, else 64.
uint8_t bitpacked_num_bits(uint64_t amplitude);

// Errors (IoError): InvalidData "Failed to read codec type", "Reach end of buffer while reading
// VInt", "GCD of 0 is forbidden", the unpacker's width text, "mid > len", and the corrupted-column
// texts of column_error.h; UnexpectedEof "failed to fill whole buffer" for a missing width byte.
template <typename Mapping>
Result<std::shared_ptr<const ColumnValues<typename Mapping::Value>>> open_u64_column_values(OwnedBytes section);

}  // namespace trovex::columnar
