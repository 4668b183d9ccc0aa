/*
 * Turns a field path into typed fast-field columns in stages: the schema resolves the path to a
 * column name, the columnar reader lists the columns stored under that name, and one entry is
 * picked by code and opened. The lookups by code, as u64, as text and as IP addresses all pass
 * through the same listing, so a path that is unknown or not fast gets the same answer from each.
 * An error at any stage is returned at once, while "nothing there" travels on as an empty optional
 * inside a successful result.
 */
#include "trovex/fastfield/segment_fast_fields.h"

#include <algorithm>

#include "trovex-common/debug_text.h"

namespace trovex {

Result<SegmentFastFields> SegmentFastFields::open(const FileSlice& fast_body, Schema schema) {
  TROVEX_ASSIGN_OR_RETURN(columnar::ColumnarFileReader reader, columnar::ColumnarFileReader::open(fast_body));
  // The reader sits behind a shared pointer to const, so copies of a SegmentFastFields share one
  // reader, while each holds a Schema of its own.
  return SegmentFastFields(std::make_shared<const columnar::ColumnarFileReader>(std::move(reader)),
                           std::move(schema));
}

bool field_is_fast(const FieldType& field_type) {
  switch (field_type.kind()) {
    case FieldTypeKind::Str: return field_type.text_options().fast.has_column();
    case FieldTypeKind::JsonObject: return field_type.json_object_options().fast.has_column();
    case FieldTypeKind::Facet: return true;
    case FieldTypeKind::IpAddr: return field_type.ip_addr_options().fast;
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool: return field_type.numeric_options().fast;
    case FieldTypeKind::Date: return field_type.date_options().fast;
    case FieldTypeKind::Bytes: return field_type.bytes_options().fast;
  }
  // Reached only when kind() is none of the cases above; with no default label, compilers can warn
  // when a new kind is left out of the switch.
  return false;
}

Result<std::optional<std::string>> fast_field_resolve_column_name(const SegmentFastFields& fast_fields,
                                                                  std::string_view path) {
  // `rest` is what follows the field's name in the path: "color" for "attrs.color", empty when the
  // path is just a field name.
  const std::optional<std::pair<Field, std::string_view>> found = schema_find_field(fast_fields.schema(), path);
  if (!found) return std::optional<std::string>();
  const auto& [field, rest] = *found;
  const FieldEntry& entry = fast_fields.schema().get_field_entry(field);
  const bool is_json = entry.field_type.kind() == FieldTypeKind::JsonObject;
  // This must come before the fast check: "title.x" on a text field that is not fast answers none,
  // whereas "title" alone is an error.
  if (!rest.empty() && !is_json) return std::optional<std::string>();
  if (!field_is_fast(entry.field_type)) {
    return EngineError::invalid_argument("Field " + debug_quote(path) + " is not configured as fast field");
  }
  if (rest.empty()) return std::optional<std::string>(entry.name);
  // Only a JSON field gets here, so reading its JSON options is valid. With expand_dots_enabled,
  // the path attrs.a\.b gives attrs, 0x01, a, 0x01, b; without it, meta.a\.b keeps the dot and
  // gives meta, 0x01, "a.b".
  return std::optional<std::string>(
      json_column_name(entry.name, rest, entry.field_type.json_object_options().expand_dots_enabled));
}

Result<std::optional<std::vector<columnar::ColumnEntry>>> segment_fast_fields_columns(
    const SegmentFastFields& fast_fields, std::string_view path) {
  TROVEX_ASSIGN_OR_RETURN(const std::optional<std::string> name, fast_field_resolve_column_name(fast_fields, path));
  // None means the path names no field. A field that resolves yields a list even if nothing is
  // stored under its name, so callers must handle both cases.
  if (!name) return std::optional<std::vector<columnar::ColumnEntry>>();
  TROVEX_ASSIGN_OR_RETURN(std::vector<columnar::ColumnEntry> entries, fast_fields.columnar().read_columns(*name));
  return std::optional<std::vector<columnar::ColumnEntry>>(std::move(entries));
}

Result<std::optional<columnar::ColumnEntry>> segment_fast_fields_column_entry(const SegmentFastFields& fast_fields,
                                                                              std::string_view path,
                                                                              columnar::ColumnCode code) {
  TROVEX_ASSIGN_OR_RETURN(const auto entries, segment_fast_fields_columns(fast_fields, path));
  if (entries) {
    for (const columnar::ColumnEntry& entry : *entries) {
      // The entry is copied out because the list is local to this call.
      if (entry.code == code) return std::optional<columnar::ColumnEntry>(entry);
    }
  }
  return std::optional<columnar::ColumnEntry>();
}

Result<std::optional<std::pair<columnar::Column<uint64_t>, columnar::ColumnCode>>> segment_fast_fields_u64_column(
    const SegmentFastFields& fast_fields, std::string_view path,
    const std::optional<std::vector<columnar::ColumnCode>>& allowed) {
  using Answer = std::optional<std::pair<columnar::Column<uint64_t>, columnar::ColumnCode>>;
  TROVEX_ASSIGN_OR_RETURN(const auto entries, segment_fast_fields_columns(fast_fields, path));
  if (!entries) return Answer();
  for (const columnar::ColumnEntry& entry : *entries) {
    // The walk follows the listing's order and the list only filters: with I64 and U64 stored,
    // allowing {U64, I64} still picks I64. An empty list admits nothing, unlike no list at all.
    if (allowed && std::find(allowed->begin(), allowed->end(), entry.code) == allowed->end()) continue;
    // The first qualifying entry decides the answer: if it fails to open, the error is returned
    // and later entries are not tried.
    TROVEX_ASSIGN_OR_RETURN(columnar::Column<uint64_t> column, entry.open_as_u64());
    return Answer(std::in_place, std::move(column), entry.code);
  }
  return Answer();
}

namespace {

// The column of `code` opened and turned into its variant by `into`; none when absent.
template <typename T, typename Into>
Result<std::optional<T>> open_typed(const SegmentFastFields& fast_fields, std::string_view path,
                                    columnar::ColumnCode code, Into into) {
  // Only the matching entry is opened, so a damaged column of another code under the same name
  // does not disturb this lookup. What `into` returns must convert to Result<std::optional<T>>.
  TROVEX_ASSIGN_OR_RETURN(const std::optional<columnar::ColumnEntry> entry,
                          segment_fast_fields_column_entry(fast_fields, path, code));
  if (!entry) return std::optional<T>();
  TROVEX_ASSIGN_OR_RETURN(columnar::TypedColumn column, entry->open());
  return into(std::move(column));
}

}  // namespace

Result<std::optional<columnar::TextColumn>> segment_fast_fields_text_column(const SegmentFastFields& fast_fields,
                                                                           std::string_view path) {
  // The code and the converter must be changed together, since the converter receives whatever
  // variant a column of this code opens as.
  return open_typed<columnar::TextColumn>(fast_fields, path, columnar::ColumnCode::Str,
                                          columnar::typed_column_into_text);
}

Result<std::optional<columnar::Column<columnar::Ipv6Address>>> segment_fast_fields_ip_column(
    const SegmentFastFields& fast_fields, std::string_view path) {
  return open_typed<columnar::Column<columnar::Ipv6Address>>(fast_fields, path, columnar::ColumnCode::IpAddr,
                                                             columnar::typed_column_into_ip);
}

}  // namespace trovex
