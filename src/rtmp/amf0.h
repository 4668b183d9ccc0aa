// AMF0, the value encoding of RTMP commands and stream metadata: numbers, booleans, strings,
// objects (ordered name/value pairs), null, undefined, ECMA arrays and strict arrays. Decoding reads
// through the bounds-checked ByteReader; a count read from the wire never sizes a container beyond
// what the bytes can hold, and one message never decodes into more than a budget tied to its size.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lumenark::rtmp {

struct Amf0Value {
  enum class Type { kNumber = 0, kBoolean, kString, kObject, kNull, kUndefined, kEcmaArray, kStrictArray };
  struct Property;

  Type type = Type::kNull;
  double number = 0.0;
  bool boolean = false;
  std::string string;
  std::vector<Property> properties;  // kObject and kEcmaArray, in wire order
  std::vector<Amf0Value> items;      // kStrictArray

  static Amf0Value of_number(double value);
  static Amf0Value of_bool(bool value);
  static Amf0Value of_string(std::string value);
  static Amf0Value of_object(std::vector<Property> properties);
  static Amf0Value null();
  static Amf0Value undefined();

  bool is_object() const { return type == Type::kObject || type == Type::kEcmaArray; }
  // The property named `name` of an object, or nullptr.
  const Amf0Value* find(std::string_view name) const;

  bool operator==(const Amf0Value& other) const;
};

struct Amf0Value::Property {
  std::string name;
  Amf0Value value;
  bool operator==(const Property& other) const { return name == other.name && value == other.value; }
};

// Appends the encoding of `value` to `out`.
void amf0_encode(const Amf0Value& value, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> amf0_encode_all(const std::vector<Amf0Value>& values);

// What decoding one message may allocate (the storage of its vectors and of the strings too long for
// a string's own room): 8 times the message's bytes, and at least 64 KiB so that small commands,
// whose values take more room than their few bytes, always fit.
inline constexpr std::uint64_t kAmf0DecodeFactor = 8;
inline constexpr std::uint64_t kAmf0DecodeFloor = 64 * 1024;
std::uint64_t amf0_decode_budget(std::size_t wire_bytes);

// Every value in `bytes`, in order. Fails on a truncated or unknown value, nesting deeper than 64,
// or values that would take more than the budget above.
Result<std::vector<Amf0Value>> amf0_decode_all(std::span<const std::uint8_t> bytes);

}  // namespace lumenark::rtmp
