/*
 * Turns Amf0Value trees into AMF0 bytes and back. Encoding appends to the caller's vector, with
 * amf0_encode and put_properties calling each other for nested values. Decoding runs through one
 * Decoder per message, whose value() and properties() recurse in the same way while sharing a
 * reader position and a single allocation budget. amf0_decode_all repeats value() until the reader
 * is at its end, and the first error ends the decode without returning the values already read.
 */
#include "rtmp/amf0.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "trovex-common/byte_reader.h"

namespace lumenark::rtmp {
namespace {

constexpr std::uint8_t kNumberMarker = 0x00;
constexpr std::uint8_t kBooleanMarker = 0x01;
constexpr std::uint8_t kStringMarker = 0x02;
constexpr std::uint8_t kObjectMarker = 0x03;
constexpr std::uint8_t kNullMarker = 0x05;
constexpr std::uint8_t kUndefinedMarker = 0x06;
constexpr std::uint8_t kEcmaArrayMarker = 0x08;
constexpr std::uint8_t kObjectEndMarker = 0x09;
constexpr std::uint8_t kStrictArrayMarker = 0x0A;
constexpr std::uint8_t kLongStringMarker = 0x0C;
// Top-level values have depth 0, so depth 64 still decodes and 65 fails; this bounds the recursion
// of Decoder::value().
constexpr int kMaxDepth = 64;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  // Names longer than a short string can hold are cut; property names of ours never come close.
  const std::size_t n = std::min<std::size_t>(name.size(), 0xFFFF);
  // Writes the cut length, not name.size(), so that the prefix always matches the bytes that
  // follow.
  put_u16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
}

void put_properties(std::vector<std::uint8_t>& out, const std::vector<Amf0Value::Property>& properties) {
  for (const auto& [name, value] : properties) {
    put_name(out, name);
    amf0_encode(value, out);
  }
  // An object ends with a zero-length name and then the end marker, so an empty object's
  // properties are just 00 00 09.
  put_u16(out, 0);
  out.push_back(kObjectEndMarker);
}

Error amf0_error(std::string_view what) { return fail("AMF0 error: " + std::string(what)); }

Result<std::uint16_t> read_u16(trovex::ByteReader& r) {
  auto b = r.read_bytes(2);
  if (!b.ok()) return amf0_error("truncated value");
  // High byte first: 01 02 gives 0x0102, or 258.
  return static_cast<std::uint16_t>((b.value()[0] << 8) | b.value()[1]);
}

// One message's decoding: the reader and what its values may still take. Every allocation it makes
// (a vector's storage, a string too long for the string's own room) is charged before it is made,
// so decoding a message allocates at most its budget, however its bytes are arranged.
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> bytes, std::uint64_t budget) : r(bytes), left_(budget) {}

  trovex::ByteReader r;

  Status charge(std::uint64_t bytes) {
    // Compared before subtracting, because left_ is unsigned and would wrap to a huge budget. A
    // refused charge leaves it unchanged.
    if (bytes > left_) return amf0_error("the values take more room than the message allows");
    left_ -= bytes;
    return ok_status();
  }

  // Room for one more element, growing the vector by doubling as it would itself. Each growth is a
  // new allocation of the whole, charged whole (the old one is freed, but counted all the same).
  template <typename T>
  Status make_room(std::vector<T>& v) {
    if (v.size() < v.capacity()) return ok_status();
    // Capacities run 4, 8, 16 and so on. A vector that reaches 8 slots has been charged for 4 + 8
    // = 12.
    const std::size_t grown = std::max<std::size_t>(4, v.capacity() * 2);
    LUMENARK_RETURN_IF_ERROR(charge(static_cast<std::uint64_t>(grown) * sizeof(T)));
    v.reserve(grown);
    return ok_status();
  }

  Result<std::string> text(std::uint64_t n) {
    // Taking the bytes first means a length larger than the remaining input fails here, before
    // anything is charged or allocated for it.
    auto b = r.read_bytes(n);
    if (!b.ok()) return amf0_error("truncated string");
    // The capacity of an empty string is what fits inside the object without allocating. Longer
    // text is charged one byte extra for its terminating null.
    if (n > std::string().capacity()) LUMENARK_RETURN_IF_ERROR(charge(n + 1));
    return std::string(b.value().begin(), b.value().end());
  }

  Result<Amf0Value> value(int depth);

 private:
  Result<std::vector<Amf0Value::Property>> properties(int depth);

  // Shared by all values of the message at every depth, and only ever reduced: freeing storage
  // gives nothing back.
  std::uint64_t left_;
};

// Reads name/value pairs up to the end marker, keeping wire order and any duplicate names. `depth`
// is that of the enclosing object, so its values are read one level deeper.
Result<std::vector<Amf0Value::Property>> Decoder::properties(int depth) {
  std::vector<Amf0Value::Property> properties;
  while (true) {
    auto n = read_u16(r);
    if (!n.ok()) return n.error();
    // A zero length is never taken as an empty property name: the next byte must be the end marker
    // or the decode fails.
    if (*n == 0) {
      auto end = r.read_u8();
      if (!end.ok()) return amf0_error("truncated object");
      if (*end != kObjectEndMarker) return amf0_error("object without its end marker");
      return properties;
    }
    auto name = text(*n);
    if (!name.ok()) return name.error();
    auto item = value(depth + 1);
    if (!item.ok()) return item.error();
    LUMENARK_RETURN_IF_ERROR(make_room(properties));
    properties.push_back(Amf0Value::Property{std::move(*name), std::move(*item)});
  }
}

// Reads one marker byte and then the payload it calls for, leaving the reader just after the value
// so that the caller can go on to the next one.
Result<Amf0Value> Decoder::value(int depth) {
  if (depth > kMaxDepth) return amf0_error("values nested too deeply");
  auto marker = r.read_u8();
  if (!marker.ok()) return amf0_error("truncated value");
  Amf0Value v;
  switch (*marker) {
    case kNumberMarker: {
      auto bits = r.read_u64_be();
      if (!bits.ok()) return amf0_error("truncated number");
      v.type = Amf0Value::Type::kNumber;
      v.number = std::bit_cast<double>(*bits);
      return v;
    }
    case kBooleanMarker: {
      auto b = r.read_u8();
      if (!b.ok()) return amf0_error("truncated boolean");
      v.type = Amf0Value::Type::kBoolean;
      // Any non-zero byte counts as true, though amf0_encode writes only 1.
      v.boolean = *b != 0;
      return v;
    }
    case kStringMarker:
    case kLongStringMarker: {
      // Both string forms differ only in the width of their length, 16 or 32 bits, and decode to
      // the same kString.
      std::uint64_t n = 0;
      if (*marker == kStringMarker) {
        auto len = read_u16(r);
        if (!len.ok()) return len.error();
        n = *len;
      } else {
        auto len = r.read_u32_be();
        if (!len.ok()) return amf0_error("truncated string");
        n = *len;
      }
      auto s = text(n);
      if (!s.ok()) return s.error();
      v.type = Amf0Value::Type::kString;
      v.string = std::move(*s);
      return v;
    }
    case kObjectMarker:
    case kEcmaArrayMarker: {
      // The array's count is read only to step over it; the end marker decides how many properties
      // there are.
      if (*marker == kEcmaArrayMarker && !r.read_u32_be().ok()) return amf0_error("truncated array");
      auto props = properties(depth);
      if (!props.ok()) return props.error();
      v.type = *marker == kObjectMarker ? Amf0Value::Type::kObject : Amf0Value::Type::kEcmaArray;
      v.properties = std::move(*props);
      return v;
    }
    case kNullMarker:
      v.type = Amf0Value::Type::kNull;
      return v;
    case kUndefinedMarker:
      v.type = Amf0Value::Type::kUndefined;
      return v;
    case kStrictArrayMarker: {
      auto count = r.read_u32_be();
      if (!count.ok()) return amf0_error("truncated array");
      // Every item takes at least its marker byte, and its slot is paid for before it is made.
      if (!r.require_elements(*count, 1).ok()) return amf0_error("array longer than its bytes");
      // The whole array is paid for at once, so the reserve below covers every push_back and the
      // loop needs no make_room. Widening to 64 bits keeps the product from overflowing.
      LUMENARK_RETURN_IF_ERROR(charge(static_cast<std::uint64_t>(*count) * sizeof(Amf0Value)));
      v.type = Amf0Value::Type::kStrictArray;
      v.items.reserve(*count);
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto item = value(depth + 1);
        if (!item.ok()) return item.error();
        v.items.push_back(std::move(*item));
      }
      return v;
    }
    default:
      return amf0_error("unknown value type " + std::to_string(*marker));
  }
}

}  // namespace

Amf0Value Amf0Value::of_number(double value) {
  Amf0Value v;
  v.type = Type::kNumber;
  v.number = value;
  return v;
}

Amf0Value Amf0Value::of_bool(bool value) {
  Amf0Value v;
  v.type = Type::kBoolean;
  v.boolean = value;
  return v;
}

Amf0Value Amf0Value::of_string(std::string value) {
  Amf0Value v;
  v.type = Type::kString;
  v.string = std::move(value);
  return v;
}

Amf0Value Amf0Value::of_object(std::vector<Property> properties) {
  Amf0Value v;
  v.type = Type::kObject;
  v.properties = std::move(properties);
  return v;
}

// A default-constructed value already has type kNull.
Amf0Value Amf0Value::null() { return Amf0Value{}; }

Amf0Value Amf0Value::undefined() {
  Amf0Value v;
  v.type = Type::kUndefined;
  return v;
}

// Scans in order, so the first of several equal names wins. The pointer refers into `properties`
// and is valid only while that vector is unchanged.
const Amf0Value* Amf0Value::find(std::string_view name) const {
  if (!is_object()) return nullptr;
  for (const auto& [key, value] : properties)
    if (key == name) return &value;
  return nullptr;
}

// Compares only the field that the type uses. An object and an ECMA array with equal properties
// differ, and so do objects whose properties are ordered differently.
bool Amf0Value::operator==(const Amf0Value& o) const {
  if (type != o.type) return false;
  switch (type) {
    case Type::kNumber:
      // Comparing bits makes a NaN equal to an identical NaN, while 0.0 and -0.0 differ.
      return std::bit_cast<std::uint64_t>(number) == std::bit_cast<std::uint64_t>(o.number);
    case Type::kBoolean:
      return boolean == o.boolean;
    case Type::kString:
      return string == o.string;
    case Type::kObject:
    case Type::kEcmaArray:
      return properties == o.properties;
    case Type::kStrictArray:
      return items == o.items;
    default:
      return true;
  }
}

void amf0_encode(const Amf0Value& value, std::vector<std::uint8_t>& out) {
  using Type = Amf0Value::Type;
  switch (value.type) {
    case Type::kNumber: {
      out.push_back(kNumberMarker);
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(value.number);
      // Sends the IEEE 754 bits from the top byte down: 1.0 becomes 3F F0 followed by six zero
      // bytes.
      for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
      break;
    }
    case Type::kBoolean:
      out.push_back(kBooleanMarker);
      out.push_back(value.boolean ? 1 : 0);
      break;
    case Type::kString:
      // The short form's length has 16 bits, so 65535 bytes still fit it and a string of 70000
      // takes the long form.
      if (value.string.size() <= 0xFFFF) {
        out.push_back(kStringMarker);
        put_u16(out, static_cast<std::uint16_t>(value.string.size()));
      } else {
        out.push_back(kLongStringMarker);
        put_u32(out, static_cast<std::uint32_t>(value.string.size()));
      }
      out.insert(out.end(), value.string.begin(), value.string.end());
      break;
    case Type::kObject:
      out.push_back(kObjectMarker);
      put_properties(out, value.properties);
      break;
    case Type::kEcmaArray:
      out.push_back(kEcmaArrayMarker);
      put_u32(out, static_cast<std::uint32_t>(value.properties.size()));
      put_properties(out, value.properties);
      break;
    case Type::kStrictArray:
      out.push_back(kStrictArrayMarker);
      put_u32(out, static_cast<std::uint32_t>(value.items.size()));
      for (const Amf0Value& item : value.items) amf0_encode(item, out);
      break;
    case Type::kNull:
      out.push_back(kNullMarker);
      break;
    case Type::kUndefined:
      out.push_back(kUndefinedMarker);
      break;
  }
}

std::vector<std::uint8_t> amf0_encode_all(const std::vector<Amf0Value>& values) {
  std::vector<std::uint8_t> out;
  for (const Amf0Value& value : values) amf0_encode(value, out);
  return out;
}

std::uint64_t amf0_decode_budget(std::size_t wire_bytes) {
  // The two limits meet at 8192 bytes: a 100-byte message gets the 65536 floor, one of 1,000,000
  // bytes gets 8,000,000.
  return std::max<std::uint64_t>(kAmf0DecodeFactor * static_cast<std::uint64_t>(wire_bytes), kAmf0DecodeFloor);
}

// Empty input gives an empty list, not an error.
Result<std::vector<Amf0Value>> amf0_decode_all(std::span<const std::uint8_t> bytes) {
  Decoder d(bytes, amf0_decode_budget(bytes.size()));
  std::vector<Amf0Value> values;
  while (!d.r.at_end()) {
    auto value = d.value(0);
    if (!value.ok()) return value.error();
    // The top-level list draws on the same budget as the values in it, so a long run of tiny
    // values is bounded too.
    LUMENARK_RETURN_IF_ERROR(d.make_room(values));
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace lumenark::rtmp
