// Byte layout of a sorted-string table, shared by the reader and the test fixture writer.
//
// File:   data area (blocks, then a u32 0) | index region | footer (u64 index_offset,
//         u64 term_count, u32 version).
// Block:  u32 block_len | u8 compression | block_len - 1 content bytes; content = values | keys.
// V3 index region: Fst | u64 m | m bytes of 36-byte group metas | packed residuals | u64 Fst length.
#pragma once

#include <cstdint>

namespace trovex::sstable {

inline constexpr uint64_t kFooterBytes = 20;
inline constexpr uint32_t kVersionBlockIndex = 2;  // the index is itself a table of block locations
inline constexpr uint32_t kVersionFstIndex = 3;    // the index is an Fst plus a packed location store

// A block length of 0 or 1 ends the blocks: a block needs at least its compression byte.
inline constexpr uint32_t kEndOfBlocksMaxLen = 1;
inline constexpr uint8_t kCompressionZstd = 1;
// Room for a zstd block whose size zstd cannot bound; a bound above kZstdMaxBoundBytes is treated
// the same, so a damaged frame header cannot make us reserve gigabytes.
inline constexpr uint64_t kZstdFallbackBytes = 1048576;
inline constexpr uint64_t kZstdMaxBoundBytes = 64ull << 20;

// Key header byte 1 escapes to two LEB128 numbers (keep, add); any other byte packs them as
// keep = low nibble, add = high nibble.
inline constexpr uint8_t kKeyHeaderEscape = 1;

inline constexpr uint64_t kBlocksPerGroup = 128;
inline constexpr uint64_t kGroupMetaBytes = 36;
inline constexpr unsigned kMaxResidualBits = 56;  // one unaligned 8-byte load holds any residual

// The bias of a residual width: 2^((bits - 1) mod 64), written so that no shift is by -1 or 64.
constexpr uint64_t residual_bias(unsigned bits) { return uint64_t{1} << ((bits + 63) & 63); }

}  // namespace trovex::sstable
