// Byte layout of one column of a columnar body, shared by the readers and the test fixture writer.
//
// Numeric column:    column index (L bytes) | values | u32 L.
// Dictionary column: sorted-string table of the terms (D bytes) | numeric column of ordinals | u32 D.
// Column index:      code byte (full, optional, multi-valued) | payload.
// Optional index:    VInt num_docs | block data | u32 meta per non-empty block | u16 meta count.
// u64 values:        codec byte | VInt min, gcd, amplitude, row count | codec body.
// Compact space:     VInt header | codec byte 1 | packed codes | footer (F bytes) | u32 F.
#pragma once

#include <cstdint>

namespace trovex::columnar {

inline constexpr uint64_t kColumnTrailerBytes = 4;  // u32 L (numeric) or u32 D (dictionary)

// Column index codes.
inline constexpr uint8_t kIndexCodeFull = 0;
inline constexpr uint8_t kIndexCodeOptional = 1;
inline constexpr uint8_t kIndexCodeMultivalued = 2;

// Optional index: documents in blocks of 65536; a block of 5120 documents or more is a bitset
// (a sparse list of 5120 u16 would already take the dense block's 10240 bytes).
inline constexpr uint32_t kOptionalBlockShift = 16;
inline constexpr uint32_t kOptionalBlockDocs = uint32_t{1} << kOptionalBlockShift;
inline constexpr uint32_t kDenseBlockMinDocs = 5120;
inline constexpr uint32_t kDenseEntries = 1024;       // one u64 bitset word + u16 rank each
inline constexpr uint32_t kDenseEntryBytes = 10;
inline constexpr uint32_t kDenseBlockBytes = kDenseEntries * kDenseEntryBytes;
inline constexpr uint32_t kSparseDocBytes = 2;
inline constexpr uint32_t kBlockMetaBytes = 4;         // low 16 bits block id, high 16 bits count - 1
inline constexpr uint32_t kMetaCountBytes = 2;
inline constexpr uint32_t kMultivaluedV2TrailerBytes = 4;  // u32 length of the optional index

// u64 values codecs (the section's first byte).
enum class U64CodecKind : uint8_t { Bitpacked = 0, Linear = 1, BlockwiseLinear = 2 };
inline constexpr uint32_t kBlockwiseBlockRows = 512;
inline constexpr uint64_t kBlockwiseBlockBytesPerBit = kBlockwiseBlockRows / 8;  // 64 bytes per bit of width
inline constexpr uint64_t kBlockwiseMetasLenBytes = 4;
inline constexpr unsigned kSlopeFractionBits = 32;  // the slope is signed fixed point, 32 fraction bits

// Compact-space u128 values.
inline constexpr uint8_t kCompactSpaceCodec = 1;
inline constexpr uint64_t kCompactFooterLenBytes = 4;
inline constexpr uint64_t kCompactFlagBytes = 8;  // not interpreted by the reader
inline constexpr uint32_t kCompactFirstCode = 1;  // code 0 belongs to no range

}  // namespace trovex::columnar
