// Term: one field plus one typed value as a byte string that sorts correctly as plain bytes:
// the field id (u32 big-endian), a one-byte TermType code, then the payload. Numbers are stored
// big-endian in their order-preserving images; a JSON term's payload is the path (segments
// joined by 0x01), 0x00, then a leaf type code and payload. The payload is the key of the term
// in its field's term dictionary. Terms are plain values: built by one thread, then read only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/date_time.h"
#include "trovex-common/result.h"
#include "trovex/schema/field.h"

namespace trovex {

enum class TermType : uint8_t {
  Str = 0x73,     // 's'
  U64 = 0x75,     // 'u'
  I64 = 0x69,     // 'i'
  F64 = 0x66,     // 'f'
  Bool = 0x6F,    // 'o'
  Date = 0x64,    // 'd'
  Facet = 0x68,   // 'h'
  Bytes = 0x62,   // 'b'
  Json = 0x6A,    // 'j'
  IpAddr = 0x70,  // 'p'
};

inline constexpr size_t kTermHeaderBytes = 5;
inline constexpr const char* kInvalidTermTypeCodeText = "The term has an invalid type code";

// None for a byte that is not one of the ten codes.
std::optional<TermType> term_type_from_code(uint8_t code);
// "Str", "U64", ..., "IpAddr".
const char* term_type_name(TermType type);

// The order-preserving u64 images of numbers.
uint64_t i64_to_u64(int64_t value);
int64_t u64_to_i64(uint64_t value);
uint64_t f64_to_u64(double value);
double u64_to_f64(uint64_t value);

// A typed value without its field: the type code followed by the payload. A view; the bytes must
// outlive it.
class ValueBytes {
 public:
  explicit ValueBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::span<const uint8_t> as_bytes() const { return bytes_; }
  // REQUIRES: not empty and a valid code (fatal "The term has an invalid type code" otherwise).
  TermType type() const;
  std::span<const uint8_t> payload() const { return bytes_.empty() ? bytes_ : bytes_.subspan(1); }

  // "type=U64, 7"; see Term::debug.
  std::string debug() const;

 private:
  std::span<const uint8_t> bytes_;
};

class Term {
 public:
  // The 5-byte header of a term of that field and type, with an empty payload.
  Term(Field field, TermType type);

  std::span<const uint8_t> as_bytes() const { return bytes_; }
  Field field() const;
  // REQUIRES: a valid code at offset 4 (fatal otherwise).
  TermType type() const;
  uint8_t type_code() const { return bytes_[4]; }
  // The bytes after the 5-byte header: the term's key in its field's dictionary.
  std::span<const uint8_t> payload() const { return std::span<const uint8_t>(bytes_).subspan(kTermHeaderBytes); }
  ValueBytes value_bytes() const { return ValueBytes(std::span<const uint8_t>(bytes_).subspan(4)); }

  // For callers that extend a JSON path prefix with the leaf code and payload.
  void append_bytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void append_byte(uint8_t byte) { bytes_.push_back(byte); }

  // Term(field=2, type=U64, 7); Term(field=0, type=Json, path=attrs.size, type=U64, 7);
  // Term(field=1, type=Str, "text"). A payload that does not decode prints nothing after the type.
  std::string debug() const;

  friend bool operator==(const Term&, const Term&) = default;
  friend auto operator<=>(const Term& a, const Term& b) { return a.bytes_ <=> b.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Constructors.
Term term_from_field_text(Field field, std::string_view text);
Term term_from_field_u64(Field field, uint64_t value);
Term term_from_field_i64(Field field, int64_t value);
Term term_from_field_f64(Field field, double value);
Term term_from_field_bool(Field field, bool value);
Term term_from_field_date(Field field, DateTime value);
// Tokens (Str), facets (Facet, the encoded path) and bytes (Bytes).
Term term_from_typed_bytes(TermType type, Field field, std::span<const uint8_t> payload);
// The field, code Json, the path's segments joined by 0x01 (dots inside a segment also become
// 0x01 with expand_dots) and the end byte 0x00; the caller appends the leaf.
Term json_term_prefix(Field field, std::string_view path, bool expand_dots);
// The 21-byte IpAddr term; IPv4 addresses must already be in their IPv4-mapped form.
Term ip_addr_term(Field field, const std::array<uint8_t, 16>& address);

// Readers.
// The stored u64 image of a U64, I64, Date or F64 term with an 8-byte payload; otherwise
// InvalidArgument "Expected term with u64, i64, f64 or date, but got {term debug}".
Result<uint64_t> term_value_as_u64(const Term& term);
// The address of a 21-byte IpAddr term; otherwise InvalidArgument "Expected ip address".
Result<std::array<uint8_t, 16>> term_value_as_ip_addr(const Term& term);
// The path bytes of a Json term before its first 0x00, unchanged; none for other types, an
// empty payload or a payload without 0x00.
std::optional<std::string> term_json_path(const Term& term);
// A copy of the payload of a plain value, or of the leaf payload of a JSON value (the whole
// payload when it holds no 0x00).
std::vector<uint8_t> term_value_payload(ValueBytes value);
inline TermType term_type_code(const Term& term) { return term.type(); }

// An ordered set of references to terms, ordered by their bytes; the terms must outlive it.
struct TermRefLess {
  bool operator()(const Term* a, const Term* b) const { return *a < *b; }
};
using TermRefSet = std::set<const Term*, TermRefLess>;

// The visitor that puts every visited term of `target` into `terms` (once each).
std::function<void(const Term&)> collect_field_terms(Field target, TermRefSet& terms);

// "::ffff:192.168.0.1", "2001:db8::1": the usual IPv6 text, IPv4-mapped addresses dotted.
std::string ipv6_address_text(const std::array<uint8_t, 16>& address);

}  // namespace trovex
