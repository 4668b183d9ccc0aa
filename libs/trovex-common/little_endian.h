// Little-endian integers of 1 to 8 bytes at a raw pointer, for decoders that have already checked
// that the bytes lie inside their buffer (everything else reads through ByteReader). Pure.
#pragma once

#include <cstdint>

namespace trovex {

// REQUIRES: nbytes <= 8 and p[0 .. nbytes) readable.
inline uint64_t load_le_bytes(const uint8_t* p, unsigned nbytes) {
  uint64_t v = 0;
  for (unsigned i = nbytes; i-- > 0;) v = v << 8 | p[i];
  return v;
}

}  // namespace trovex
