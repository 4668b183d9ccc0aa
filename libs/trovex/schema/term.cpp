/*
 * Builds terms as byte strings, reads values back out of them and prints them for messages.
 * Numbers are first mapped to unsigned images and then written high byte first, so that within one
 * field and type comparing bytes compares values. A JSON term is made in two steps:
 * json_term_prefix writes the path and its 0x00, then the caller appends the leaf code and
 * payload. An unknown type code is fatal wherever the type is needed, while a payload of the wrong
 * shape gives an empty text, an empty result or an error.
 */
#include "trovex/schema/term.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "trovex-common/debug_text.h"
#include "trovex-common/fatal.h"
#include "trovex-common/json/number_text.h"
#include "trovex-common/json_path_writer.h"
#include "trovex-common/utf8.h"
#include "trovex/schema/document/facet.h"
#include "trovex/schema/json_path.h"

namespace trovex {
namespace {

// The sign bit of both int64_t and double; flipping it puts negative values below the others in
// unsigned order.
constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Reads eight bytes without checking, so callers test the payload size first.
uint64_t read_u64_be(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Writes the high byte first whatever the machine's byte order: 258 becomes six zero bytes, then
// 1, 2. The shift is signed because the loop ends when it drops below zero.
void append_u64_be(std::vector<uint8_t>& out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

TermType checked_type(uint8_t code) {
  const std::optional<TermType> type = term_type_from_code(code);
  if (!type.has_value()) fatal(kInvalidTermTypeCodeText);
  return *type;
}

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value part of a debug text; empty when the payload does not decode.
std::string value_text(TermType type, std::span<const uint8_t> payload) {
  // Numeric payloads must have exactly the length that read_u64_be consumes.
  const bool eight_bytes = payload.size() == 8;
  switch (type) {
    case TermType::Str:
      return is_valid_utf8(as_text(payload)) ? debug_quote(as_text(payload)) : std::string();
    case TermType::U64:
      return eight_bytes ? std::to_string(read_u64_be(payload)) : std::string();
    case TermType::I64:
      return eight_bytes ? std::to_string(u64_to_i64(read_u64_be(payload))) : std::string();
    case TermType::F64:
      return eight_bytes ? format_f64_shortest(u64_to_f64(read_u64_be(payload))) : std::string();
    case TermType::Bool:
      return eight_bytes ? (read_u64_be(payload) != 0 ? "true" : "false") : std::string();
    case TermType::Date: {
      if (!eight_bytes) return {};
      return date_time_debug_fmt(DateTime{u64_to_i64(read_u64_be(payload))}).value_or(std::string());
    }
    case TermType::Facet:
      return is_valid_utf8(as_text(payload)) ? facet_display(as_text(payload)) : std::string();
    case TermType::Bytes: {
      std::string out = "[";
      for (size_t i = 0; i < payload.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(payload[i]);
      }
      return out + "]";
    }
    case TermType::IpAddr: {
      if (payload.size() != 16) return {};
      std::array<uint8_t, 16> address;
      std::copy(payload.begin(), payload.end(), address.begin());
      return ipv6_address_text(address);
    }
    case TermType::Json: {
      // The first 0x00 ends the path; later zeros may belong to the leaf, as in the bytes of a
      // small number.
      const auto end_of_path = std::find(payload.begin(), payload.end(), uint8_t{0});
      if (end_of_path == payload.end()) return {};
      std::string out = "path=";
      // Separators print as dots, so a dot inside a segment looks the same as a segment boundary.
      for (auto it = payload.begin(); it != end_of_path; ++it) out.push_back(*it == 0x01 ? '.' : static_cast<char>(*it));
      out += ", ";
      // When the 0x00 is the last byte, this equals the payload size and subspan gives an empty
      // leaf. A leaf that is itself Json recurses through debug(), on a payload at least two bytes
      // shorter each time, so it ends.
      const auto leaf_at = static_cast<size_t>(end_of_path - payload.begin()) + 1;
      const std::span<const uint8_t> leaf = payload.subspan(leaf_at);
      // The leaf code comes from the term's bytes; one that names no type does not decode.
      if (!leaf.empty() && term_type_from_code(leaf[0]).has_value()) out += ValueBytes(leaf).debug();
      return out;
    }
  }
  fatal(kInvalidTermTypeCodeText);
}

}  // namespace

// Has to stay in step with the TermType values: a code missing here is fatal in checked_type, even
// if the enum has it.
std::optional<TermType> term_type_from_code(uint8_t code) {
  switch (code) {
    case 0x73: return TermType::Str;
    case 0x75: return TermType::U64;
    case 0x69: return TermType::I64;
    case 0x66: return TermType::F64;
    case 0x6F: return TermType::Bool;
    case 0x64: return TermType::Date;
    case 0x68: return TermType::Facet;
    case 0x62: return TermType::Bytes;
    case 0x6A: return TermType::Json;
    case 0x70: return TermType::IpAddr;
    default: return std::nullopt;
  }
}

const char* term_type_name(TermType type) {
  switch (type) {
    case TermType::Str: return "Str";
    case TermType::U64: return "U64";
    case TermType::I64: return "I64";
    case TermType::F64: return "F64";
    case TermType::Bool: return "Bool";
    case TermType::Date: return "Date";
    case TermType::Facet: return "Facet";
    case TermType::Bytes: return "Bytes";
    case TermType::Json: return "Json";
    case TermType::IpAddr: return "IpAddr";
  }
  fatal(kInvalidTermTypeCodeText);
}

// Maps the lowest int64_t to 0, -1 to 0x7FFFFFFFFFFFFFFF and 0 to 0x8000000000000000, so unsigned
// order follows signed order. The same XOR undoes it.
uint64_t i64_to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ kSignBit; }
int64_t u64_to_i64(uint64_t value) { return static_cast<int64_t>(value ^ kSignBit); }

uint64_t f64_to_u64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & kSignBit) == 0 ? bits ^ kSignBit : ~bits;
}

double u64_to_f64(uint64_t value) {
  // Both branches of f64_to_u64 flip the sign bit, so a set top bit here means the value had a
  // clear sign.
  const uint64_t bits = (value & kSignBit) != 0 ? value ^ kSignBit : ~value;
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

TermType ValueBytes::type() const {
  if (bytes_.empty()) fatal(kInvalidTermTypeCodeText);
  return checked_type(bytes_[0]);
}

std::string ValueBytes::debug() const {
  const TermType value_type = type();
  return std::string("type=") + term_type_name(value_type) + ", " + value_text(value_type, payload());
}

Term::Term(Field field, TermType type) {
  bytes_.reserve(kTermHeaderBytes + 8);
  const uint32_t id = field.field_id();
  // The high byte of the id goes first so that terms sort by field number before type and value;
  // field 258 is stored as 00 00 01 02.
  bytes_ = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id), static_cast<uint8_t>(type)};
}

Field Term::field() const {
  // Bytes are widened before shifting, because a uint8_t would be promoted to signed int and a
  // first byte of 0x80 or more would reach its sign bit.
  return Field((uint32_t{bytes_[0]} << 24) | (uint32_t{bytes_[1]} << 16) | (uint32_t{bytes_[2]} << 8) | bytes_[3]);
}

TermType Term::type() const { return checked_type(bytes_[4]); }

std::string Term::debug() const {
  return "Term(field=" + std::to_string(field().field_id()) + ", " + value_bytes().debug() + ")";
}

Term term_from_field_text(Field field, std::string_view text) {
  Term term(field, TermType::Str);
  term.append_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return term;
}

namespace {

// Expects an image that already sorts as unsigned, and gives a 13-byte term: the 5-byte header and
// eight payload bytes.
Term fixed_term(Field field, TermType type, uint64_t image) {
  Term term(field, type);
  std::vector<uint8_t> payload;
  append_u64_be(payload, image);
  term.append_bytes(payload);
  return term;
}

}  // namespace

Term term_from_field_u64(Field field, uint64_t value) { return fixed_term(field, TermType::U64, value); }
Term term_from_field_i64(Field field, int64_t value) { return fixed_term(field, TermType::I64, i64_to_u64(value)); }
Term term_from_field_f64(Field field, double value) { return fixed_term(field, TermType::F64, f64_to_u64(value)); }
// A bool also takes eight bytes, so it decodes like the numbers, and false sorts before true.
Term term_from_field_bool(Field field, bool value) { return fixed_term(field, TermType::Bool, value ? 1 : 0); }
Term term_from_field_date(Field field, DateTime value) {
  // Times before the epoch are negative, hence the signed image.
  return fixed_term(field, TermType::Date, i64_to_u64(value.timestamp_nanos));
}

// The payload is not checked against the type; the caller passes bytes already in the form that
// type uses.
Term term_from_typed_bytes(TermType type, Field field, std::span<const uint8_t> payload) {
  Term term(field, type);
  term.append_bytes(payload);
  return term;
}

Term json_term_prefix(Field field, std::string_view path, bool expand_dots) {
  JsonPathWriter writer;
  writer.set_expand_dots(expand_dots);
  for (const std::string& segment : json_path_segments(path)) writer.push(segment);
  Term term(field, TermType::Json);
  const std::string& text = writer.path();
  term.append_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  // The readers find the end of the path by this byte. As the lowest byte value it also sorts the
  // terms of path "a" before those of "ab".
  term.append_byte(0x00);
  return term;
}

Term ip_addr_term(Field field, const std::array<uint8_t, 16>& address) {
  Term term(field, TermType::IpAddr);
  term.append_bytes(address);
  return term;
}

// Gives the stored image, not the number: an I64 term of -1 yields 0x7FFFFFFFFFFFFFFF, and the
// caller applies u64_to_i64 or u64_to_f64. Bool is refused although its payload has eight bytes
// too.
Result<uint64_t> term_value_as_u64(const Term& term) {
  const TermType type = term.type();
  const bool numeric = type == TermType::U64 || type == TermType::I64 || type == TermType::Date || type == TermType::F64;
  if (numeric && term.payload().size() == 8) return read_u64_be(term.payload());
  return EngineError::invalid_argument("Expected term with u64, i64, f64 or date, but got " + term.debug());
}

Result<std::array<uint8_t, 16>> term_value_as_ip_addr(const Term& term) {
  // The size test keeps the copy below within the 16-byte array.
  if (term.type() == TermType::IpAddr && term.as_bytes().size() == kTermHeaderBytes + 16) {
    std::array<uint8_t, 16> address;
    std::copy(term.payload().begin(), term.payload().end(), address.begin());
    return address;
  }
  return EngineError::invalid_argument("Expected ip address");
}

std::optional<std::string> term_json_path(const Term& term) {
  if (term.type() != TermType::Json) return std::nullopt;
  const std::span<const uint8_t> payload = term.payload();
  const auto end_of_path = std::find(payload.begin(), payload.end(), uint8_t{0});
  if (end_of_path == payload.end()) return std::nullopt;
  return std::string(payload.begin(), end_of_path);
}

std::vector<uint8_t> term_value_payload(ValueBytes value) {
  const std::span<const uint8_t> payload = value.payload();
  // Outside Json a 0x00 is ordinary data, so no path is looked for.
  if (value.type() != TermType::Json) return {payload.begin(), payload.end()};
  const auto end_of_path = std::find(payload.begin(), payload.end(), uint8_t{0});
  if (end_of_path == payload.end()) return {payload.begin(), payload.end()};
  // Skip the 0x00 and the leaf code; a path without a leaf code gives nothing.
  const size_t leaf_payload_at = static_cast<size_t>(end_of_path - payload.begin()) + 2;
  // Also covers a leaf code with nothing after it: in 61 00 73 the leaf payload would start at 3,
  // which is the size.
  if (leaf_payload_at >= payload.size()) return {};
  return {payload.begin() + static_cast<std::ptrdiff_t>(leaf_payload_at), payload.end()};
}

std::function<void(const Term&)> collect_field_terms(Field target, TermRefSet& terms) {
  // The set keeps addresses, so visited terms must stay alive and in place as long as it is used.
  // Of terms with equal bytes, the first one visited stays.
  return [target, &terms](const Term& term) {
    if (term.field() == target) terms.insert(&term);
  };
}

std::string ipv6_address_text(const std::array<uint8_t, 16>& address) {
  char buffer[64];
  // Ten zero bytes and two 0xFF bytes mark an IPv4-mapped address, which is handled before the
  // general form would print its last four bytes in hex.
  const bool mapped = std::all_of(address.begin(), address.begin() + 10, [](uint8_t b) { return b == 0; }) &&
                      address[10] == 0xFF && address[11] == 0xFF;
  if (mapped) {
    std::snprintf(buffer, sizeof buffer, "::ffff:%u.%u.%u.%u", address[12], address[13], address[14], address[15]);
    return buffer;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);
  // The longest run of two or more zero groups (the first on a tie) becomes "::".
  int best_start = -1;
  int best_length = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length && j - i >= 2) {
      best_start = i;
      best_length = j - i;
    }
    // Continues after the run, which holds at least group i, so the loop moves forward.
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i skips the last group of the run. For 2001:db8::1 the run starts at 2
      // with length 5, so i becomes 6 and then 7.
      i += best_length - 1;
      continue;
    }
    // No colon at the start or straight after "::", which already separates the groups.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
    out += buffer;
  }
  return out;
}

}  // namespace trovex
