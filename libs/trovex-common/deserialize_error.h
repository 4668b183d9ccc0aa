// DeserializeError: why a stored value could not be decoded, with the value-type names it
// reports. Plain value (the IO error inside is shared); any thread.
#pragma once

#include <cstdint>
#include <string>

#include "trovex-common/io_error.h"

namespace trovex {

// Stored value types, numbered as in the document store.
enum class ValueType : uint8_t {
  Null = 0,
  String,
  U64,
  I64,
  F64,
  DateTime,
  Facet,
  Bytes,
  IpAddr,
  Bool,
  PreTokStr,
  Array,
  Object,
  JSONObject,
};

// The type's name, which is both its display and its debug text ("U64").
const char* value_type_name(ValueType type);

struct DeserializeError {
  enum class Kind : unsigned char { UnsupportedType, TypeMismatch, CorruptedValue, Custom, UnsupportedVersion };
  Kind kind = Kind::Custom;
  ValueType type = ValueType::Null;      // UnsupportedType; TypeMismatch's expected
  ValueType actual = ValueType::Null;    // TypeMismatch
  SharedIoError io_error{};              // CorruptedValue
  std::string text{};                    // Custom
  uint32_t version_found = 0;            // UnsupportedVersion
  uint32_t version_supported = 0;        // UnsupportedVersion

  static DeserializeError unsupported_type(ValueType type);
  static DeserializeError type_mismatch(ValueType expected, ValueType actual);
  static DeserializeError corrupted_value(SharedIoError io_error);
  static DeserializeError custom(std::string text);
  static DeserializeError unsupported_version(uint32_t found, uint32_t max_supported);

  std::string display() const;
  std::string debug() const;
};

}  // namespace trovex
