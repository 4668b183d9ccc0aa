/*
 * Encodes integers as 7-bit groups and decodes them again. The four 32-bit readers share one
 * decoder and differ only in whether they move the cursor and whether bad input stops the program
 * or returns an error. The 64-bit reader has its own loop, because it accepts encodings of any
 * length.
 */
#include "trovex-common/vint.h"

#include "trovex-common/fatal.h"

namespace trovex {
namespace {

constexpr const char* kInvalidVInt32 = "Corrupted data. Invalid VInt 32";
constexpr const char* kVIntEndOfBuffer = "Reach end of buffer while reading VInt";

// (value, byte count), or byte count 0 when the bytes do not hold a valid 32-bit VInt.
std::pair<uint32_t, size_t> decode_u32(std::span<const uint8_t> bytes) {
  // For 2C 82 the first byte gives 44 and the second adds 2 << 7, so the answer is (300, 2).
  uint32_t value = 0;
  const size_t limit = bytes.size() < kVIntMaxBytesU32 ? bytes.size() : kVIntMaxBytesU32;
  for (size_t i = 0; i < limit; ++i) {
    const uint8_t b = bytes[i];
    // Computed in 32 bits, so of the fifth byte only its low 4 bits survive the shift.
    value |= static_cast<uint32_t>(i == 4 ? b : (b & kVIntGroupMask)) << (kVIntGroupBits * i);
    if (b & kVIntStopBit) return {value, i + 1};
  }
  // Reached on empty input, on input that ends early and after five bytes without a stop bit. A
  // success uses at least one byte, so 0 can't be mistaken for one.
  return {0, 0};
}

}  // namespace

size_t vint_serialize_u64(uint64_t value, std::array<uint8_t, kVIntMaxBytesU64>& buffer) {
  size_t n = 0;
  while (true) {
    const auto group = static_cast<uint8_t>(value & kVIntGroupMask);
    value >>= kVIntGroupBits;
    // Tested after a group is taken, so zero still yields one byte, 0x80. 300 gives 0x2C with 2
    // left over, then 0x82.
    if (value == 0) {
      buffer[n++] = group | kVIntStopBit;
      return n;
    }
    buffer[n++] = group;
  }
}

void vint_append_u64(std::vector<uint8_t>& out, uint64_t value) {
  std::array<uint8_t, kVIntMaxBytesU64> buffer;
  const size_t n = vint_serialize_u64(value, buffer);
  out.insert(out.end(), buffer.begin(), buffer.begin() + n);
}

uint32_t vint_read_u32(std::span<const uint8_t>& cursor) {
  const auto [value, used] = decode_u32(cursor);
  if (used == 0) fatal(kInvalidVInt32);
  cursor = cursor.subspan(used);
  return value;
}

std::pair<uint32_t, size_t> vint_read_u32_no_advance(std::span<const uint8_t> bytes) {
  const auto decoded = decode_u32(bytes);
  if (decoded.second == 0) fatal(kInvalidVInt32);
  return decoded;
}

Result<uint32_t> vint_read_u32_checked(std::span<const uint8_t>& cursor) {
  const auto [value, used] = decode_u32(cursor);
  // Returns before the cursor moves, so the caller can still see where the bad bytes begin.
  if (used == 0) return EngineError::io(IoErrorKind::InvalidData, kInvalidVInt32);
  cursor = cursor.subspan(used);
  return value;
}

Result<std::pair<uint32_t, size_t>> vint_read_u32_no_advance_checked(std::span<const uint8_t> bytes) {
  const auto decoded = decode_u32(bytes);
  if (decoded.second == 0) return EngineError::io(IoErrorKind::InvalidData, kInvalidVInt32);
  return decoded;
}

Result<uint64_t> vint_read_u64(std::span<const uint8_t>& cursor) {
  uint64_t value = 0;
  for (size_t i = 0; i < cursor.size(); ++i) {
    const uint8_t b = cursor[i];
    const size_t shift = kVIntGroupBits * i;
    // Shifting a 64-bit value by 64 or more is undefined. The tenth byte, at shift 63, adds just
    // its lowest bit; later bytes are skipped but still consumed up to the stop bit.
    if (shift < 64) value |= static_cast<uint64_t>(b & kVIntGroupMask) << shift;
    if (b & kVIntStopBit) {
      cursor = cursor.subspan(i + 1);
      return value;
    }
  }
  return EngineError::io(IoErrorKind::InvalidData, kVIntEndOfBuffer);
}

}  // namespace trovex
