// Test fixture writer for fixed-width bit-packed data (layout in bitpacked_format.h): the bytes
// end right after the last value, as in the engine's files. Test-only; header-only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trovex::testing {

inline std::vector<uint8_t> pack_fixed_width(std::span<const uint64_t> values, uint8_t num_bits) {
  std::vector<uint8_t> bytes((values.size() * num_bits + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    for (unsigned b = 0; b < num_bits; ++b) {
      if ((values[i] >> b) & 1) {
        const uint64_t bit = i * num_bits + b;
        bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
  }
  return bytes;
}

}  // namespace trovex::testing
