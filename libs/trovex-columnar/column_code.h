// ColumnCode: the value type of a column, the last byte of its key. Codes 8 to 255 are invalid.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace trovex::columnar {

enum class ColumnCode : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
  Bytes = 3,
  Str = 4,
  Bool = 5,
  IpAddr = 6,
  DateTime = 7,
};

inline std::optional<ColumnCode> column_code_from_byte(uint8_t code) {
  if (code > static_cast<uint8_t>(ColumnCode::DateTime)) return std::nullopt;
  return static_cast<ColumnCode>(code);
}

// "I64", "U64", ...
const char* column_code_name(ColumnCode code);

}  // namespace trovex::columnar
