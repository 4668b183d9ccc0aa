// count_ones: the set bits of a word. std::popcount is a library call in a build for the x86-64
// baseline, which lacks the POPCNT instruction; this is the same count in a few register steps.
#pragma once

#include <bit>
#include <cstdint>

namespace trovex {

inline uint64_t count_ones(uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<uint64_t>(std::popcount(x));
#else
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (x * 0x0101010101010101ull) >> 56;
#endif
}

}  // namespace trovex
