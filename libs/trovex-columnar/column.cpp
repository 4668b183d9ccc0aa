// ColumnEntry::open and open_as_u64: the numeric and dictionary layouts of one column.
#include "trovex-columnar/column.h"

#include "trovex-columnar/column_error.h"
#include "trovex-columnar/column_format.h"
#include "trovex-columnar/column_values/u64_values.h"
#include "trovex-columnar/columnar_reader.h"
#include "trovex-common/little_endian.h"

namespace trovex::columnar {
namespace {

// (the bytes before the u32 trailer split at the trailer's length, i.e. head and rest).
Result<std::pair<OwnedBytes, OwnedBytes>> split_at_trailer(const OwnedBytes& bytes) {
  // The trailer has to be present before it can be split off and read.
  if (bytes.len() < kColumnTrailerBytes) return column_invalid(kMidPastLenText);
  auto [body, trailer] = bytes.split_last(kColumnTrailerBytes);
  const uint64_t head_len = load_le_bytes(trailer.data(), kColumnTrailerBytes);
  // Equality is allowed and leaves the second part empty. With 10 bytes in all the body is 6, so a
  // trailer of 2 splits it into 2 and 4, while 7 is refused.
  if (head_len > body.len()) return column_invalid(kMidPastLenText);
  return body.split(head_len);
}

// Opens the values before the index, although the index comes first in the bytes, because
// ColumnIndex::open checks itself against the value count. open_values decides how the value bytes
// are decoded into T.
template <typename T, typename OpenValues>
Result<Column<T>> open_numeric(const OwnedBytes& bytes, uint32_t format_version, OpenValues open_values) {
  TROVEX_ASSIGN_OR_RETURN(auto parts, split_at_trailer(bytes));
  TROVEX_ASSIGN_OR_RETURN(std::shared_ptr<const ColumnValues<T>> values, open_values(std::move(parts.second)));
  TROVEX_ASSIGN_OR_RETURN(ColumnIndex index,
                          ColumnIndex::open(std::move(parts.first), format_version, values->value_count()));
  return Column<T>{std::move(index), std::move(values)};
}

// Mapping fixes both the element type and the conversion from the stored u64, so the same bytes
// can be opened under different mappings.
template <typename Mapping>
Result<Column<typename Mapping::Value>> open_mapped(const OwnedBytes& bytes, uint32_t format_version) {
  return open_numeric<typename Mapping::Value>(
      bytes, format_version, [](OwnedBytes values) { return open_u64_column_values<Mapping>(std::move(values)); });
}

Result<std::shared_ptr<const ColumnValues<Ipv6Address>>> open_ipv6_values(OwnedBytes values) {
  TROVEX_ASSIGN_OR_RETURN(auto space, CompactSpace::open(std::move(values)));
  return compact_space_ipv6_view(std::move(space));
}

// Decodes the same compact space as open_ipv6_values but exposes it as u64 values instead of
// addresses.
Result<std::shared_ptr<const ColumnValues<uint64_t>>> open_code_values(OwnedBytes values) {
  TROVEX_ASSIGN_OR_RETURN(auto space, CompactSpace::open(std::move(values)));
  return compact_space_u64_view(std::move(space));
}

struct Dictionary {
  std::shared_ptr<const TermDictionary> dictionary;
  Column<uint64_t> ordinals;
};

// Two trailers are nested here. The outer one separates the terms from the ordinals, and the
// ordinals are a complete numeric column with a trailer of their own, which open_mapped splits
// again.
Result<Dictionary> open_dictionary(const OwnedBytes& bytes, uint32_t format_version) {
  TROVEX_ASSIGN_OR_RETURN(auto parts, split_at_trailer(bytes));
  TROVEX_ASSIGN_OR_RETURN(TermDictionary dictionary, TermDictionary::open_bytes(std::move(parts.first)));
  TROVEX_ASSIGN_OR_RETURN(Column<uint64_t> ordinals, open_mapped<U64Mapping>(parts.second, format_version));
  return Dictionary{std::make_shared<const TermDictionary>(std::move(dictionary)), std::move(ordinals)};
}

// Passes an error on unchanged, or moves the column into the variant alternative for its type.
template <typename T>
Result<TypedColumn> typed(Result<T> column) {
  if (!column.ok()) return std::move(column).error();
  return TypedColumn(std::move(column).value());
}

}  // namespace

// The code alone selects the decoding. The five numeric codes share one layout and differ only in
// their mapping, so a wrong code would yield wrong values rather than a layout error.
Result<TypedColumn> ColumnEntry::open() const {
  TROVEX_ASSIGN_OR_RETURN(const OwnedBytes column_bytes, bytes.read_all());
  switch (code) {
    case ColumnCode::I64: return typed(open_mapped<I64Mapping>(column_bytes, format_version));
    case ColumnCode::U64: return typed(open_mapped<U64Mapping>(column_bytes, format_version));
    case ColumnCode::F64: return typed(open_mapped<F64Mapping>(column_bytes, format_version));
    case ColumnCode::Bool: return typed(open_mapped<BoolMapping>(column_bytes, format_version));
    case ColumnCode::DateTime: return typed(open_mapped<DateMapping>(column_bytes, format_version));
    case ColumnCode::IpAddr: return typed(open_numeric<Ipv6Address>(column_bytes, format_version, open_ipv6_values));
    case ColumnCode::Bytes: {
      TROVEX_ASSIGN_OR_RETURN(Dictionary d, open_dictionary(column_bytes, format_version));
      return TypedColumn(BytesColumn{std::move(d.dictionary), std::move(d.ordinals)});
    }
    // Str has the same layout as Bytes, but its own alternative in TypedColumn is what lets
    // typed_column_into_text tell them apart.
    case ColumnCode::Str: {
      TROVEX_ASSIGN_OR_RETURN(Dictionary d, open_dictionary(column_bytes, format_version));
      return TypedColumn(TextColumn{std::move(d.dictionary), std::move(d.ordinals)});
    }
  }
  // Reached only when code holds none of the enum's named values, since each case returns.
  return column_invalid(kInvalidDataText);
}

Result<Column<uint64_t>> ColumnEntry::open_as_u64() const {
  TROVEX_ASSIGN_OR_RETURN(const OwnedBytes column_bytes, bytes.read_all());
  switch (code) {
    case ColumnCode::I64:
    case ColumnCode::U64:
    case ColumnCode::F64:
    case ColumnCode::Bool:
    case ColumnCode::DateTime:
      // All five codes go through U64Mapping here, so the rows are not converted to the column's
      // own type as open() does.
      return open_mapped<U64Mapping>(column_bytes, format_version);
    case ColumnCode::IpAddr:
      return open_numeric<uint64_t>(column_bytes, format_version, open_code_values);
    case ColumnCode::Bytes:
    case ColumnCode::Str: {
      // The dictionary is opened and then dropped, so damaged terms fail this call even though
      // only the ordinals are returned.
      TROVEX_ASSIGN_OR_RETURN(Dictionary d, open_dictionary(column_bytes, format_version));
      return std::move(d.ordinals);
    }
  }
  return column_invalid(kInvalidDataText);
}

// The column is taken by value, so a caller that moves one of another type in loses it and gets
// nothing back.
std::optional<TextColumn> typed_column_into_text(TypedColumn column) {
  if (auto* text = std::get_if<TextColumn>(&column)) return std::move(*text);
  return std::nullopt;
}

std::optional<Column<Ipv6Address>> typed_column_into_ip(TypedColumn column) {
  if (auto* ip = std::get_if<Column<Ipv6Address>>(&column)) return std::move(*ip);
  return std::nullopt;
}

}  // namespace trovex::columnar
