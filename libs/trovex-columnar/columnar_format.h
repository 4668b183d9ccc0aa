// Byte layout of a columnar (".fast") body, shared by the reader and the test fixture writer.
//
// Body:   column data | column-key table (S bytes, a sorted-string table) | footer.
// Footer: u64 S | u32 number of rows | u32 format version (1 or 2) | u32 magic 0x42777102.
// Key:    column name bytes | 0x00 | ColumnCode byte; value: the column's byte range in the data.
#pragma once

#include <cstdint>

namespace trovex::columnar {

inline constexpr uint64_t kColumnarFooterBytes = 20;
inline constexpr uint32_t kColumnarMagic = 0x42777102;  // bytes 02 71 77 42
inline constexpr uint32_t kColumnarVersionMin = 1;
inline constexpr uint32_t kColumnarVersionMax = 2;
inline constexpr uint8_t kColumnNameEnd = 0x00;

}  // namespace trovex::columnar
