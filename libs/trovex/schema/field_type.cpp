/*
 * Maps each field kind to its names and its options record, and answers questions by switching on
 * the kind and reading the record that belongs to it. field_options_deserialize makes that pairing
 * by choosing the reader and the factory together; later calls rely on it, and the typed accessors
 * stop the program if it does not hold. U64, I64, F64 and Bool share one record, so for them only
 * the kind tells the types apart.
 */
#include "trovex/schema/field_type.h"

#include "trovex-common/fatal.h"

namespace trovex {
namespace {

// Checks which alternative the variant holds, not the kind, so numeric_options() works alike for
// all four numeric kinds. The reference points into the FieldType and lasts only while that object
// lives and its options are not replaced.
template <typename T>
const T& options_as(const FieldType::Options& options) {
  const T* typed = std::get_if<T>(&options);
  if (typed == nullptr) fatal("field type does not hold these options");
  return *typed;
}

}  // namespace

const char* field_type_kind_name(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::Str: return "Str";
    case FieldTypeKind::U64: return "U64";
    case FieldTypeKind::I64: return "I64";
    case FieldTypeKind::F64: return "F64";
    case FieldTypeKind::Bool: return "Bool";
    case FieldTypeKind::Date: return "Date";
    case FieldTypeKind::Facet: return "Facet";
    case FieldTypeKind::Bytes: return "Bytes";
    case FieldTypeKind::JsonObject: return "JsonObject";
    case FieldTypeKind::IpAddr: return "IpAddr";
  }
  return "Str";
}

// These texts have to stay in step with kFieldTypeTags in schema.cpp, where the position of a tag
// is turned into a kind: "date" is at index 5, the value of FieldTypeKind::Date.
std::string_view field_type_tag(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::Str: return "text";
    case FieldTypeKind::U64: return "u64";
    case FieldTypeKind::I64: return "i64";
    case FieldTypeKind::F64: return "f64";
    case FieldTypeKind::Bool: return "bool";
    case FieldTypeKind::Date: return "date";
    case FieldTypeKind::Facet: return "facet";
    case FieldTypeKind::Bytes: return "bytes";
    case FieldTypeKind::JsonObject: return "json_object";
    case FieldTypeKind::IpAddr: return "ip_addr";
  }
  return "text";
}

const TextOptions& FieldType::text_options() const { return options_as<TextOptions>(options_); }
const NumericOptions& FieldType::numeric_options() const { return options_as<NumericOptions>(options_); }
const DateOptions& FieldType::date_options() const { return options_as<DateOptions>(options_); }
const FacetOptions& FieldType::facet_options() const { return options_as<FacetOptions>(options_); }
const BytesOptions& FieldType::bytes_options() const { return options_as<BytesOptions>(options_); }
const JsonObjectOptions& FieldType::json_object_options() const { return options_as<JsonObjectOptions>(options_); }
const IpAddrOptions& FieldType::ip_addr_options() const { return options_as<IpAddrOptions>(options_); }

bool FieldType::is_indexed() const {
  switch (kind_) {
    case FieldTypeKind::Str: return text_options().indexing.has_value();
    case FieldTypeKind::JsonObject: return json_object_options().indexing.has_value();
    // The facet record has no `indexed` flag to consult.
    case FieldTypeKind::Facet: return true;
    case FieldTypeKind::IpAddr: return ip_addr_options().indexed;
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool: return numeric_options().indexed;
    case FieldTypeKind::Date: return date_options().indexed;
    case FieldTypeKind::Bytes: return bytes_options().indexed;
  }
  return false;
}

const TextFieldIndexing* FieldType::indexing_options() const {
  // The kind is tested first because the accessor is fatal when another record is held. The
  // returned pointer refers into this object and must not outlive it.
  if (kind_ == FieldTypeKind::Str && text_options().indexing.has_value()) return &*text_options().indexing;
  if (kind_ == FieldTypeKind::JsonObject && json_object_options().indexing.has_value()) {
    return &*json_object_options().indexing;
  }
  return nullptr;
}

std::string FieldType::debug() const {
  // The record is picked by what the variant holds, so a new record type needs a debug() of its
  // own for this to compile.
  const std::string options = std::visit([](const auto& record) { return record.debug(); }, options_);
  return std::string(field_type_kind_name(kind_)) + "(" + options + ")";
}

JsonResult<FieldType> field_options_deserialize(FieldTypeKind kind, const JsonValue& options) {
  switch (kind) {
    case FieldTypeKind::Str: {
      TROVEX_JSON_ASSIGN_OR_RETURN(TextOptions text, text_options_deserialize(options));
      return FieldType::text(std::move(text));
    }
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool: {
      // One reader serves four kinds, and the kind is passed on because the record alone could not
      // tell a Bool field from a U64 one.
      TROVEX_JSON_ASSIGN_OR_RETURN(const NumericOptions numeric, numeric_options_deserialize(options));
      return FieldType::numeric(kind, numeric);
    }
    case FieldTypeKind::Date: {
      TROVEX_JSON_ASSIGN_OR_RETURN(const DateOptions date, date_options_deserialize(options));
      return FieldType::date(date);
    }
    case FieldTypeKind::Facet: {
      TROVEX_JSON_ASSIGN_OR_RETURN(const FacetOptions facet, facet_options_deserialize(options));
      return FieldType::facet(facet);
    }
    case FieldTypeKind::Bytes: {
      TROVEX_JSON_ASSIGN_OR_RETURN(const BytesOptions bytes, bytes_options_deserialize(options));
      return FieldType::bytes(bytes);
    }
    case FieldTypeKind::JsonObject: {
      TROVEX_JSON_ASSIGN_OR_RETURN(JsonObjectOptions json, json_object_options_deserialize(options));
      return FieldType::json_object(std::move(json));
    }
    case FieldTypeKind::IpAddr: {
      TROVEX_JSON_ASSIGN_OR_RETURN(const IpAddrOptions ip, ip_addr_options_deserialize(options));
      return FieldType::ip_addr(ip);
    }
  }
  // Reached only with a value outside the enum. The name functions fall back to the first name in
  // that case, but here no record could be chosen.
  fatal("unknown field type kind");
}

}  // namespace trovex
