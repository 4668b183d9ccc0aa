// Byte layout of an FST: header, footer, the node state bytes and the common-input table. Shared
// by the reader, the builder and the tests that assemble FSTs by hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trovex::fst {

inline constexpr uint64_t kFstVersion = 2;          // what the builder writes; 1 is also read
inline constexpr uint64_t kFstVersionWithIndexTable = 2;
inline constexpr uint64_t kFstHeaderBytes = 16;     // u64 version, u64 type
inline constexpr uint64_t kFstFooterBytes = 16;     // u64 key count, u64 root address
inline constexpr uint64_t kFstMinBytes = kFstHeaderBytes + kFstFooterBytes;

// Address 0 names no bytes: it is the final node with no transitions and final output 0.
inline constexpr uint64_t kEmptyFinalAddress = 0;
// The builder's "no node yet": no real node has address 1 (it lies inside the header).
inline constexpr uint64_t kNoAddress = 1;

// Top two bits of a node's state byte.
inline constexpr uint8_t kStateKindMask = 0xC0;
inline constexpr uint8_t kStateSingleNext = 0xC0;
inline constexpr uint8_t kStateSingle = 0x80;
inline constexpr uint8_t kStateMultiFinal = 0x40;  // a Multi node's final flag
inline constexpr uint8_t kStateLowMask = 0x3F;     // common input (Single*) or count (Multi)
inline constexpr unsigned kMaxStateCount = 63;     // Multi counts above this go in a count byte
inline constexpr uint8_t kCountByte256 = 1;        // count byte standing for 256 transitions

// Multi nodes with more transitions than this carry a 256-byte input index table (version 2).
inline constexpr size_t kIndexTableThreshold = 32;
inline constexpr size_t kIndexTableBytes = 256;
inline constexpr uint8_t kIndexTableNoTransition = 255;

inline constexpr unsigned kMaxPackBytes = 8;

// Bytes ordered by how common they are in keys. Only the first 63 are encoded in state bytes.
inline constexpr size_t kCommonInputsInState = 63;
inline constexpr std::array<uint8_t, 256> make_common_inputs() {
  std::array<uint8_t, 256> table{};
  constexpr std::string_view printable =
      "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG"
      "WUV,YKJZXQ;)(~[]$!'*@";
  constexpr std::string_view rare_printable = " \"#<>\\^`{|}";
  size_t n = 0;
  for (char c : printable) table[n++] = static_cast<uint8_t>(c);
  for (unsigned b = 0; b < 0x20; ++b) table[n++] = static_cast<uint8_t>(b);
  for (char c : rare_printable) table[n++] = static_cast<uint8_t>(c);
  table[n++] = 0x7F;
  for (unsigned b = 0x80; b < 0x100; ++b) table[n++] = static_cast<uint8_t>(b);
  return table;
}
inline constexpr std::array<uint8_t, 256> COMMON_INPUT_BYTES = make_common_inputs();

inline constexpr std::array<uint8_t, 256> make_common_input_index() {
  std::array<uint8_t, 256> index{};
  for (size_t i = 0; i < 256; ++i) index[COMMON_INPUT_BYTES[i]] = static_cast<uint8_t>(i);
  return index;
}
inline constexpr std::array<uint8_t, 256> COMMON_INPUT_INDEX = make_common_input_index();

// Width in bytes (1..8) of the little-endian form of n; 1 for 0.
inline constexpr unsigned pack_size(uint64_t n) {
  unsigned width = 1;
  while (width < kMaxPackBytes && (n >> (8 * width)) != 0) ++width;
  return width;
}

}  // namespace trovex::fst
