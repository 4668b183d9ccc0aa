// Byte layout of a term's postings in a field's postings data: an optional skip list (VInt length,
// then one entry per full block), full blocks of 128 documents packed as FourLaneBlocks (documents,
// then frequencies when the field records them), then a VInt tail. Shared by the readers and the
// test fixture writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovex {

// Documents per full block; also the values of one FourLaneBlock.
inline constexpr uint32_t kPostingsBlockLen = 128;
// A FourLaneBlock of b bits per value takes b * 16 bytes (four lanes of b 32-bit words).
inline constexpr uint32_t kFourLaneLanes = 4;
inline constexpr uint32_t kFourLaneBytesPerBit = 16;
// Widths above 32 cannot hold a u32 and mark a damaged block.
inline constexpr uint8_t kMaxBlockBitWidth = 32;

// Skip entry sizes per record level (Basic, WithFreqs, WithFreqsAndPositions).
inline constexpr size_t kSkipEntryBytesBasic = 5;
inline constexpr size_t kSkipEntryBytesWithFreqs = 8;
inline constexpr size_t kSkipEntryBytesWithPositions = 12;

// The bits byte of a skip entry: the document width in the low six bits, the strict-delta flag
// in bit 6; bit 7 is written 0 and ignored.
inline constexpr uint8_t kSkipDocBitsMask = 0x3F;
inline constexpr uint8_t kSkipStrictDeltaFlag = 0x40;

// A stored block-max term frequency of 255 means "255 or more" and reads as the u32 maximum.
inline constexpr uint8_t kStoredTermFreqSaturated = 255;
inline constexpr uint32_t kTermFreqSaturated = 4294967295u;

}  // namespace trovex
