// FieldType: a field's type tag with its options record, read from the "type" and "options"
// members of a schema entry, and the questions the engine asks of it (is the field indexed, what
// are its text indexing options). Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "trovex/schema/field_options.h"

namespace trovex {

// In this order; the JSON tags are "text", "u64", "i64", "f64", "bool", "date", "facet",
// "bytes", "json_object", "ip_addr".
enum class FieldTypeKind : uint8_t {
  Str = 0,
  U64,
  I64,
  F64,
  Bool,
  Date,
  Facet,
  Bytes,
  JsonObject,
  IpAddr,
};

// "Str", "U64", ...; the debug names.
const char* field_type_kind_name(FieldTypeKind kind);
// "text", "u64", ...; the JSON tags.
std::string_view field_type_tag(FieldTypeKind kind);

class FieldType {
 public:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions,
                               JsonObjectOptions, IpAddrOptions>;

  static FieldType text(TextOptions options) { return {FieldTypeKind::Str, std::move(options)}; }
  // REQUIRES: kind is U64, I64, F64 or Bool.
  static FieldType numeric(FieldTypeKind kind, NumericOptions options) { return {kind, options}; }
  static FieldType date(DateOptions options) { return {FieldTypeKind::Date, options}; }
  static FieldType facet(FacetOptions options) { return {FieldTypeKind::Facet, options}; }
  static FieldType bytes(BytesOptions options) { return {FieldTypeKind::Bytes, options}; }
  static FieldType json_object(JsonObjectOptions options) { return {FieldTypeKind::JsonObject, std::move(options)}; }
  static FieldType ip_addr(IpAddrOptions options) { return {FieldTypeKind::IpAddr, options}; }

  FieldTypeKind kind() const { return kind_; }
  const Options& options() const { return options_; }
  // Each REQUIRES the matching kind (fatal otherwise).
  const TextOptions& text_options() const;
  const NumericOptions& numeric_options() const;
  const DateOptions& date_options() const;
  const FacetOptions& facet_options() const;
  const BytesOptions& bytes_options() const;
  const JsonObjectOptions& json_object_options() const;
  const IpAddrOptions& ip_addr_options() const;

  // Str and JsonObject: their indexing is present; Facet: always; the others: their `indexed`.
  bool is_indexed() const;
  // The TextFieldIndexing of a Str or JsonObject field, or null.
  const TextFieldIndexing* indexing_options() const;

  // "U64(NumericOptions { ... })".
  std::string debug() const;

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  FieldType(FieldTypeKind kind, Options options) : kind_(kind), options_(std::move(options)) {}

  FieldTypeKind kind_;
  Options options_;
};

inline bool is_indexed(const FieldType& field_type) { return field_type.is_indexed(); }
inline const TextFieldIndexing* indexing_options(const FieldType& field_type) {
  return field_type.indexing_options();
}

// Reads the options value of a field whose type has the given tag.
JsonResult<FieldType> field_options_deserialize(FieldTypeKind kind, const JsonValue& options);

}  // namespace trovex
