// byte_count_display: a byte count for error texts, in decimal units ("999 B", "1.54 KB").
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace trovex {

// Below 1000: "n B". Otherwise n divided by the largest of 10^3 .. 10^15 not above it, with two
// decimals and KB, MB, GB, TB or PB (999999 is "1000.00 KB").
std::string byte_count_display(uint64_t byte_count);

}  // namespace trovex
