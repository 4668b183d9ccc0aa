// Small pieces the index-folder readers share: the IoError inside an EngineError from the byte
// cursor, and the u32 reader of the JSON records (footer, meta.json). Pure; any thread.
#pragma once

#include <cstdint>
#include <limits>

#include "trovex-common/engine_error.h"
#include "trovex-common/io_error.h"
#include "trovex-common/json/json_record.h"

namespace trovex {

// The cursor's errors are IoErrors already; anything else keeps its display text.
inline IoError io_error_of(const EngineError& error) {
  if (error.kind() == EngineErrorKind::IoError && error.io_error()) return *error.io_error();
  return IoError::custom(IoErrorKind::Other, error.display());
}

// An integer 0 .. 2^32 - 1: "invalid value: integer `-1`, expected u32" for one out of range,
// "invalid type: ..., expected u32" for anything else.
inline JsonResult<uint32_t> json_read_u32(const JsonValue& value) {
  if (value.kind == JsonKind::Unsigned && value.unsigned_value <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<uint32_t>(value.unsigned_value);
  }
  if (value.kind == JsonKind::Unsigned || value.kind == JsonKind::Signed) {
    return JsonError::at(json_invalid_value_text(value, "u32"), value.end);
  }
  return json_invalid_type(value, "u32");
}

}  // namespace trovex
