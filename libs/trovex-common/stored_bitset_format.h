// Byte layout of a stored bit set, the body of a segment's deletion file: a u32 little-endian
// max_value, then u64 little-endian words (member v is bit v mod 64 of word v / 64, which is
// also bit v mod 8 of byte v / 8). Shared by the reader and the test fixture writers.
#pragma once

#include <cstddef>

namespace trovex {

inline constexpr size_t kStoredBitsetHeaderBytes = 4;  // max_value
inline constexpr size_t kStoredBitsetWordBytes = 8;    // each word

}  // namespace trovex
