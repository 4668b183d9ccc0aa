// VInt codec (layout in vint_format.h). The plain readers are for bytes the engine built itself and
// stop the program on malformed input; the *_checked and u64 readers are for bytes from files and
// return an error instead. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "trovex-common/result.h"
#include "trovex-common/vint_format.h"

namespace trovex {

// Writes the value's VInt at the start of `buffer`; answers the byte count (1 to 10).
size_t vint_serialize_u64(uint64_t value, std::array<uint8_t, kVIntMaxBytesU64>& buffer);
// Appends the value's VInt to `out` (for writers of in-memory buffers and test fixtures).
void vint_append_u64(std::vector<uint8_t>& out, uint64_t value);

// Reads a VInt of at most 5 bytes and moves `cursor` past it. Bytes that run out, or five
// without the stop bit, are fatal: "Corrupted data. Invalid VInt 32". Of a fifth byte only the
// low 4 bits count.
uint32_t vint_read_u32(std::span<const uint8_t>& cursor);
// The same without moving: (value, bytes it took).
std::pair<uint32_t, size_t> vint_read_u32_no_advance(std::span<const uint8_t> bytes);

// Checked twins for file readers: the same values, or IoError InvalidData
// "Corrupted data. Invalid VInt 32"; `cursor` is left unchanged on failure.
Result<uint32_t> vint_read_u32_checked(std::span<const uint8_t>& cursor);
Result<std::pair<uint32_t, size_t>> vint_read_u32_no_advance_checked(std::span<const uint8_t> bytes);

// Reads a VInt of up to 64 bits (groups beyond bit 63 fall away) and moves `cursor` past it;
// bytes that end before the stop bit give IoError InvalidData
// "Reach end of buffer while reading VInt", leaving `cursor` unchanged.
Result<uint64_t> vint_read_u64(std::span<const uint8_t>& cursor);

}  // namespace trovex
