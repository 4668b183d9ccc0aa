// Record readers over a parsed JsonValue: the rules every record of the engine's JSON files
// follows. An object is read member by member in the order written: unknown keys are skipped with
// whatever value they hold, a key seen twice fails at once ("duplicate field `k`"), and after the
// last member the first required key missing in declaration order fails ("missing field `k`").
// A record may also be a JSON array of its values in declaration order. Also the scalar readers
// and the error texts they share ("invalid type: {}, expected {}" and the like).
// Pure functions over the tree; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "trovex-common/json/json_value.h"

namespace trovex {

// Error texts.
std::string json_invalid_type_text(const JsonValue& found, std::string_view expected);
std::string json_invalid_value_text(const JsonValue& found, std::string_view expected);
std::string json_invalid_length_text(uint64_t length, std::string_view expected);
std::string json_missing_field_text(std::string_view key);
std::string json_duplicate_field_text(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (`a` alone for one name, `a` or `b` for two).
std::string json_unknown_variant_text(std::string_view name, std::span<const std::string_view> names);

// The same texts as errors at the value's position.
JsonError json_invalid_type(const JsonValue& found, std::string_view expected);

struct JsonRecordField {
  std::string_view key;
  bool required;           // absent from the object form is an error
  bool required_in_array;  // the array form ending before it is an error
};

struct JsonRecordShape {
  std::string_view expecting;  // "struct TextOptions"
  std::span<const JsonRecordField> fields;
  bool accepts_array = true;
};

// Called once per known member (object form) or element (array form) with the field's index.
using JsonFieldReader = std::function<JsonStatus(size_t field_index, const JsonValue& value)>;

// Reads `value` as the record `shape`. The caller keeps what `read_field` hands it and applies
// defaults to the fields it was not given. Errors: a value that is neither an object nor (when
// accepted) an array is an invalid-type error expecting shape.expecting; an array that ends
// before a field that is required_in_array fails with "invalid length {i}, expected struct X with
// N elements"; a longer array with "invalid length {len}, expected N elements in sequence".
JsonStatus json_read_record(const JsonValue& value, const JsonRecordShape& shape, const JsonFieldReader& read_field);

// Scalars: "a boolean", "a string", u64 (non-negative integers only).
JsonResult<bool> json_read_bool(const JsonValue& value);
JsonResult<std::string> json_read_string(const JsonValue& value);
JsonResult<uint64_t> json_read_u64(const JsonValue& value);

// A unit variant's name: a string, or an object with exactly one member whose key is the name
// and whose value is null or an empty object. Answers the index of the name in `names`.
JsonResult<size_t> json_read_variant_name(const JsonValue& value, std::span<const std::string_view> names);

}  // namespace trovex
