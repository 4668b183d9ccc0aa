// The engine's variable-length integer: 7-bit groups, least significant first, one per byte in
// the low 7 bits; bit 7 marks the LAST byte of a number (the reverse of common base-128).
// Shared by the codec, the readers built on it and the test fixture writers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovex {

inline constexpr uint8_t kVIntStopBit = 0x80;     // set on the last byte only
inline constexpr uint8_t kVIntGroupMask = 0x7F;   // the payload bits of each byte
inline constexpr unsigned kVIntGroupBits = 7;
inline constexpr size_t kVIntMaxBytesU32 = 5;     // 32 bits in 7-bit groups
inline constexpr size_t kVIntMaxBytesU64 = 10;    // 64 bits in 7-bit groups

}  // namespace trovex
