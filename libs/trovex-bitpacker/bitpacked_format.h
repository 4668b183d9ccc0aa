// Layout of fixed-width bit-packed integers: value i occupies bits [i * num_bits,
// (i + 1) * num_bits) of the data read as one little-endian bit stream (bit j is bit j mod 8 of
// byte j / 8). No header: the caller knows the count and where the data starts. Shared by the
// unpacker and the test fixture writers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovex {

// Widths up to 56 bits fit one unaligned 8-byte read after a shift of at most 7; 64 is read
// whole (its shift is always 0). 57 to 63 would straddle nine bytes, so they are not used.
inline constexpr uint8_t kMaxShiftedWidth = 56;
inline constexpr uint8_t kFullWordWidth = 64;
inline constexpr size_t kUnpackReadBytes = 8;
// ids_in_range decodes this many values at a time from an index that is a multiple of 8, where
// they start on a byte boundary.
inline constexpr uint32_t kUnpackBlockValues = 32;

}  // namespace trovex
