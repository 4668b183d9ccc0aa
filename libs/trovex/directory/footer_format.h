// Byte layout of the footer that ends every segment file (little-endian):
//   body | footer JSON (L bytes, UTF-8) | u32 L | u32 magic 1337
// The JSON is {"version":{"major":..,"minor":..,"patch":..,"index_format_version":..},"crc":..},
// written compact in that key order; crc is the CRC-32 (IEEE) of the body. Shared by the reader,
// the footer-appending writer and the test fixture writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovex {

inline constexpr uint32_t kFooterMagic = 1337;               // 0x539, the last four bytes
inline constexpr size_t kFooterFixedBytes = 8;               // u32 L, then the magic
inline constexpr uint32_t kFooterMaxJsonBytes = 50000;       // a larger L means corruption
inline constexpr uint32_t kOldestReadableIndexFormat = 4;    // index formats this engine reads
inline constexpr uint32_t kNewestReadableIndexFormat = 7;

}  // namespace trovex
