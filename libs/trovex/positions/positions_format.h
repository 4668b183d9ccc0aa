// Byte layout of a term's positions in a field's positions data: a VInt count n of full blocks,
// n width bytes, n FourLaneBlocks of 128 plain values (block k takes width[k] * 16 bytes), then
// the remaining values (fewer than 128) as VInts up to the end of the term's range. The values
// are one stream over the term's documents in order, each document contributing its term
// frequency of values: its first position, then differences to its previous position.
// Shared by the decoder and the test fixture writer.
#pragma once

#include <cstdint>

namespace trovex {

inline constexpr uint32_t kPositionBlockLen = 128;
// How many values past a requested run a fast positions write may overwrite: it writes whole
// groups of eight.
inline constexpr uint32_t kPositionWriteSlack = 7;
// The decoder's "nothing buffered" block offset.
inline constexpr uint64_t kNoPositionBlock = 9223372036854775807ull;  // 2^63 - 1

}  // namespace trovex
