// The strict JSON reader: parses one RFC 8259 text into a JsonValue tree that keeps every object
// member in the order written, duplicates included, so record readers can refuse a repeated key
// at the point where it occurs. Each value remembers the position at which its last byte was read,
// so errors found later still name a line and column. Parsing runs on nlohmann-json's event (SAX)
// interface over a counting input iterator; on top of it the reader refuses a leading byte-order
// mark, limits nesting to 128 levels and allows only white space after the value.
// The tree owns its contents; it is immutable after parsing and may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/json/json_result.h"

namespace trovex {

inline constexpr int kJsonMaxDepth = 128;

enum class JsonKind : uint8_t {
  Null = 0,
  Bool,
  Unsigned,  // an integer 0 .. 2^64 - 1
  Signed,    // a negative integer down to -2^63
  Float,     // any other number (fraction, exponent, or an integer beyond 64 bits)
  String,
  Array,
  Object,
};

struct JsonMember;

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0;
  std::string string;              // the text of a String (escapes resolved)
  std::vector<JsonValue> items;    // the elements of an Array
  std::vector<JsonMember> members; // the members of an Object, in order, duplicates kept
  JsonPosition end;                // where the value's last byte was read

  bool is_null() const { return kind == JsonKind::Null; }
  // How error texts name this value: null, boolean `true`, integer `5`, floating point `1.5`,
  // string "x", sequence, map.
  std::string describe() const;
};

struct JsonMember {
  std::string key;
  JsonPosition key_end;  // where the key's closing quote was read
  JsonValue value;
};

// Parses the whole of `text`. Errors carry the reader's message ("recursion limit exceeded",
// "trailing characters", "expected value", or the parser's own description of a syntax error)
// and the line and column at which reading stopped.
JsonResult<JsonValue> json_parse(std::string_view text);

}  // namespace trovex
