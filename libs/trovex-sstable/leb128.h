// LEB128 as SSTable blocks write it: 7 bits per byte, lowest group first, bit 0x80 on every byte
// that another follows (the opposite of the engine's VInt). Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace trovex::sstable {

// Reads the number at `pos` and moves `pos` past it. At the end of `bytes` the reading stops and
// keeps the bits read so far (nothing at all reads as 0). Groups past bit 63 are consumed and
// dropped, so no shift is ever by 64 or more.
inline uint64_t read_leb128(std::span<const uint8_t> bytes, size_t& pos) {
  uint64_t value = 0;
  unsigned shift = 0;
  while (pos < bytes.size()) {
    const uint8_t b = bytes[pos++];
    if (shift < 64) {
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
    }
    if ((b & 0x80) == 0) break;
  }
  return value;
}

}  // namespace trovex::sstable
