/*
 * Turns a byte count into short text, printing counts below 1000 whole and larger ones scaled
 * through a table of units.
 */
#include "trovex-common/byte_count.h"

#include <cstdio>

namespace trovex {

std::string byte_count_display(uint64_t byte_count) {
  if (byte_count < 1000) return std::to_string(byte_count) + " B";
  static const struct {
    uint64_t divisor;
    const char* unit;
  } kUnits[] = {{1'000'000'000'000'000ULL, "PB"}, {1'000'000'000'000ULL, "TB"}, {1'000'000'000ULL, "GB"},
                {1'000'000ULL, "MB"},             {1'000ULL, "KB"}};
  // The table runs from largest to smallest, so the first divisor that fits wins: 1540 passes over
  // MB and gives "1.54 KB".
  for (const auto& u : kUnits) {
    if (byte_count >= u.divisor) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.2f %s",
                    static_cast<double>(byte_count) / static_cast<double>(u.divisor), u.unit);
      return buffer;
    }
  }
  // Not reached: a count that gets past the first check is at least 1000 and so matches KB.
  return {};
}

}  // namespace trovex
