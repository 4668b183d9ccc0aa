// The filter step of FixedWidthUnpacker::ids_in_range: keeps, in order, the positions whose value
// lies in [lo, hi] and writes their document indexes over the values. Two paths with the same
// answers: one value at a time, or eight at a time with 256-bit integer vectors where the
// processor has them (checked once per process). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovex {

enum class CompactPath : unsigned char { kScalar, kVector };

// Whether this processor runs the vector path.
bool vector_compaction_available();
// The vector path when available, else the scalar one.
CompactPath best_compact_path();

// values[0 .. count) become first_index + k for every k with lo <= values[k] <= hi, in order;
// answers how many were kept. REQUIRES: path is kScalar, or vector_compaction_available().
size_t compact_in_range(CompactPath path, uint32_t* values, size_t count, uint32_t first_index, uint32_t lo,
                        uint32_t hi);

}  // namespace trovex
