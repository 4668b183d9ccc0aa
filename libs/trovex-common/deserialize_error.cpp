/*
 * Builds decode errors and renders them as a readable sentence or as a record-like debug form.
 * Each factory sets the kind and just the fields that kind uses, leaving the others at their
 * defaults. Both renderers switch on the kind and read only those fields, so the two sides must
 * stay in step.
 */
#include "trovex-common/deserialize_error.h"

#include "trovex-common/debug_text.h"

namespace trovex {

const char* value_type_name(ValueType type) {
  // Indexed by the enum's numeric value, so the order must follow ValueType: U64 is 2 and picks
  // the third entry.
  static const char* const kNames[] = {"Null",  "String", "U64",      "I64",   "F64",    "DateTime", "Facet",
                                       "Bytes", "IpAddr", "Bool",     "PreTokStr", "Array", "Object", "JSONObject"};
  const auto index = static_cast<size_t>(type);
  // A number beyond the table, possible when the enum is cast from a raw byte, gives "Null"
  // instead of reading past the end.
  return index < std::size(kNames) ? kNames[index] : "Null";
}

DeserializeError DeserializeError::unsupported_type(ValueType type) {
  return {.kind = Kind::UnsupportedType, .type = type};
}
// The expected type is kept in the shared `type` field, which the renderers print first.
DeserializeError DeserializeError::type_mismatch(ValueType expected, ValueType actual) {
  return {.kind = Kind::TypeMismatch, .type = expected, .actual = actual};
}
DeserializeError DeserializeError::corrupted_value(SharedIoError io_error) {
  return {.kind = Kind::CorruptedValue, .io_error = std::move(io_error)};
}
DeserializeError DeserializeError::custom(std::string text) { return {.kind = Kind::Custom, .text = std::move(text)}; }
DeserializeError DeserializeError::unsupported_version(uint32_t found, uint32_t max_supported) {
  return {.kind = Kind::UnsupportedVersion, .version_found = found, .version_supported = max_supported};
}

std::string DeserializeError::display() const {
  switch (kind) {
    case Kind::UnsupportedType:
      return std::string("Unsupported Type: ") + value_type_name(type) + " cannot be deserialized from the given visitor";
    case Kind::TypeMismatch:
      return std::string("Type Mismatch: Expected ") + value_type_name(type) + " but found " + value_type_name(actual);
    // A null IO error leaves the prefix with nothing after it.
    case Kind::CorruptedValue: return "The value could not be read: " + (io_error ? io_error->display() : std::string());
    case Kind::Custom: return text;
    case Kind::UnsupportedVersion:
      return "Version " + std::to_string(version_found) + ", Max version supported: " + std::to_string(version_supported);
  }
  // Reached only if kind holds a value outside the enum.
  return {};
}

std::string DeserializeError::debug() const {
  switch (kind) {
    case Kind::UnsupportedType: return std::string("UnsupportedType(") + value_type_name(type) + ")";
    case Kind::TypeMismatch:
      return std::string("TypeMismatch { expected: ") + value_type_name(type) + ", actual: " + value_type_name(actual) +
             " }";
    case Kind::CorruptedValue: return "CorruptedValue(" + (io_error ? io_error->debug() : std::string()) + ")";
    // Quoted and escaped here, while display() returns the same text raw.
    case Kind::Custom: return "Custom(" + debug_quote(text) + ")";
    case Kind::UnsupportedVersion:
      return "UnsupportedVersion(" + std::to_string(version_found) + ", " + std::to_string(version_supported) + ")";
  }
  return {};
}

}  // namespace trovex
