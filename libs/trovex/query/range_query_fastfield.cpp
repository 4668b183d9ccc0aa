/*
 * Answers a range over one field from that field's column in a segment. ColumnRangeWeight::scorer
 * checks the bound terms against the schema and brings them into the column's own value space: u64
 * images for numbers and dates, ordinals for text, 128-bit integers for addresses. The result is
 * an inclusive range, and ColumnRangeDocIterator walks the matching documents batch by batch. In
 * the bound conversions nullopt means that no value can match, while Unbounded means that the side
 * restricts nothing, and callers must keep the two apart. A missing column or an impossible bound
 * gives an empty scorer, not an error.
 */
#include "trovex/query/range_query_fastfield.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "trovex-common/fatal.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/fastfield/segment_fast_fields.h"
#include "trovex/query/uniform_scorer.h"
#include "trovex/reader/segment_reader.h"

namespace trovex {

using columnar::ColumnCode;
using columnar::Ipv6Address;
using columnar::U128;

// ---------------------------------------------------------------------------------------------
// The iterator.

template <typename T>
ColumnRangeDocIterator<T>::ColumnRangeDocIterator(columnar::Column<T> column, T start, T end)
    : column_(std::move(column)), start_(start), end_(end), num_docs_(column_.num_docs()) {
  // The first batch is loaded here, so a new iterator already stands on its first match or at the
  // end. num_docs_ is read from the member column_, since the parameter has been moved from;
  // column_ must therefore be declared before num_docs_.
  loaded_docs_.reserve(32);
  fetch();
}

template <typename T>
void ColumnRangeDocIterator<T>::fetch() {
  // Does nothing while a loaded doc is still unread, which lets seek() call this without checking
  // first.
  if (cursor_ < loaded_docs_.size()) return;
  while (true) {
    // Kept before the buffer is cleared, so that a new batch beginning with the doc that ended the
    // last one does not hand it out twice.
    const std::optional<uint32_t> previous =
        loaded_docs_.empty() ? std::nullopt : std::optional<uint32_t>(loaded_docs_.back());
    loaded_docs_.clear();
    cursor_ = 0;
    // A seek may have moved the start past the last doc.
    if (next_fetch_start_ >= num_docs_) return;
    const uint32_t doc_start = next_fetch_start_;
    // The sum is taken in 64 bits, so a start near the top of the u32 range cannot wrap round
    // before num_docs_ caps it.
    const auto doc_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{doc_start} + fetch_horizon_, num_docs_));
    const columnar::RowRange rows = column_.index.doc_range_to_rows(doc_start, doc_end);
    // The buffer first receives row ids and is then rewritten in place as doc ids, so between
    // these two calls its content must not be read as docs.
    column_.values->row_ids_in_value_range(start_, end_, rows.start, rows.end, loaded_docs_);
    column_.index.rows_to_docs_in_place(doc_start, loaded_docs_);
    if (previous) {
      while (cursor_ < loaded_docs_.size() && loaded_docs_[cursor_] == *previous) ++cursor_;
    }
    next_fetch_start_ = doc_end;
    if (doc_end >= num_docs_) return;
    // Each batch that does not reach the last doc doubles the next one, up to the maximum, so long
    // stretches without a match take few rounds. An empty batch goes round the loop again.
    fetch_horizon_ = std::min(fetch_horizon_ * 2, kColumnRangeMaxBatch);
    if (cursor_ < loaded_docs_.size()) return;
  }
}

template <typename T>
DocId ColumnRangeDocIterator<T>::advance() {
  // At the end the cursor stays where it is, so further calls keep answering END_OF_DOCS.
  if (cursor_ < loaded_docs_.size()) ++cursor_;
  if (cursor_ >= loaded_docs_.size()) {
    if (next_fetch_start_ >= num_docs_) return END_OF_DOCS;
    fetch();
  }
  return doc();
}

template <typename T>
DocId ColumnRangeDocIterator<T>::seek(DocId target) {
  // A first or far seek goes back to the small batch, as docs loaded far beyond the target may be
  // skipped by the next seek. Near seeks keep the horizon they have grown.
  if (!last_seek_ || target - *last_seek_ > kColumnRangeNearSeek) fetch_horizon_ = kColumnRangeFirstBatch;
  // The start only moves forward. With docs 3, 7 and 9 loaded and the next batch due at 16,
  // seek(8) leaves the start at 16 and lands on 9, while seek(40) moves it to 40 and skips the
  // docs between unread.
  next_fetch_start_ = std::max(next_fetch_start_, target);
  if (doc() < target) {
    // Every loaded doc lies below next_fetch_start, so a batch fetched from here on starts at or
    // past the target.
    cursor_ = static_cast<size_t>(
        std::lower_bound(loaded_docs_.begin() + static_cast<std::ptrdiff_t>(cursor_), loaded_docs_.end(), target) -
        loaded_docs_.begin());
    // Returns at once when the search above landed on a loaded doc; otherwise it loads the next
    // batch.
    fetch();
  }
  last_seek_ = target;
  return doc();
}

// The member templates are defined in this source file, so each value type used elsewhere needs
// its instantiation here, or linking fails.
template class ColumnRangeDocIterator<uint64_t>;
template class ColumnRangeDocIterator<Ipv6Address>;

// ---------------------------------------------------------------------------------------------
// Bound conversions.

namespace {

// Every Bound instantiation has a Kind enum of its own, hence the cast; it relies on the
// enumerators having the same values in all of them.
template <typename To, typename From>
Bound<To> same_kind(const Bound<From>& bound, To value) {
  return {static_cast<typename Bound<To>::Kind>(bound.kind), value};
}

// Moves a double bound onto an integer column without changing which integers satisfy it. A
// fractional bound is rounded into the range and becomes Included whatever its kind was: a lower
// bound of 2.5 becomes Included 3, an upper one Included 2. A whole value keeps its kind, so
// Excluded 2.0 stays Excluded 2.
template <typename Int>
std::optional<Bound<Int>> f64_bound_on_integer_column(const Bound<double>& bound, bool is_lower, double low,
                                                      double high) {
  if (bound.kind == Bound<double>::Kind::Unbounded) return Bound<Int>::unbounded();
  const double v = bound.value;
  if (std::isnan(v)) return Bound<Int>::included(0);
  // `low` is the type's smallest value and `high` one past its largest, both powers of two, so
  // every value converted below is range-checked first. A double with a fraction is below 2^53
  // in magnitude, so rounding it inwards stays inside the type.
  if (is_lower) {
    // Below the type's smallest value a lower bound restricts nothing; from `high` upwards no
    // integer of the type can reach it.
    if (v < low) return Bound<Int>::unbounded();
    if (v >= high) return std::nullopt;
    const double up = std::ceil(v);
    if (up != v) return Bound<Int>::included(static_cast<Int>(up));
    return same_kind(bound, static_cast<Int>(v));
  }
  // The mirror case: an upper bound past the type admits every value, one below the type admits
  // none.
  if (v >= high) return Bound<Int>::included(std::numeric_limits<Int>::max());
  if (v < low) return std::nullopt;
  const double down = std::floor(v);
  if (down != v) return Bound<Int>::included(static_cast<Int>(down));
  return same_kind(bound, static_cast<Int>(v));
}

// Both limits are exact as doubles, while the largest int64_t and uint64_t are not and would round
// up to them. That is why the upper limit is tested as one past the largest value.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

// A negative bound lies below every u64. As a lower bound it restricts nothing; as an upper bound
// it leaves no match, told either by nullopt or by Excluded 0.
std::optional<Bound<uint64_t>> i64_bound_on_u64_column(const Bound<int64_t>& bound, bool is_lower) {
  using Kind = Bound<int64_t>::Kind;
  if (bound.kind == Kind::Unbounded) return Bound<uint64_t>::unbounded();
  if (bound.value >= 0) return same_kind(bound, static_cast<uint64_t>(bound.value));
  if (is_lower) return Bound<uint64_t>::unbounded();
  if (bound.kind == Kind::Included) return std::nullopt;
  // u64_value_range turns an upper bound of Excluded 0 into no range, so this ends like the
  // nullopt above.
  return Bound<uint64_t>::excluded(0);
}

// A value above the largest int64_t lies past the whole column: as a lower bound nothing matches,
// as an upper bound everything does.
std::optional<Bound<int64_t>> u64_bound_on_i64_column(const Bound<uint64_t>& bound, bool is_lower) {
  if (bound.kind == Bound<uint64_t>::Kind::Unbounded) return Bound<int64_t>::unbounded();
  if (bound.value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return same_kind(bound, static_cast<int64_t>(bound.value));
  }
  if (is_lower) return std::nullopt;
  return Bound<int64_t>::unbounded();
}

std::optional<Bound<int64_t>> f64_bound_on_i64_column(const Bound<double>& bound, bool is_lower) {
  return f64_bound_on_integer_column<int64_t>(bound, is_lower, -kTwoTo63, kTwoTo63);
}

std::optional<Bound<uint64_t>> f64_bound_on_u64_column(const Bound<double>& bound, bool is_lower) {
  return f64_bound_on_integer_column<uint64_t>(bound, is_lower, 0.0, kTwoTo64);
}

// Ordinals follow the order of the texts, so a text range becomes an ordinal range. With the
// dictionary a, c, e, the bound c is found and keeps its kind; the bound b is missing and gives
// ordinal 1, that of c, as Included for a lower bound and Excluded for an upper one.
Result<Bound<uint64_t>> text_bound_to_ordinal_bound(const columnar::TermDictionary& dictionary,
                                                    const Bound<std::vector<uint8_t>>& bound, bool is_lower) {
  using Kind = Bound<std::vector<uint8_t>>::Kind;
  if (bound.kind == Kind::Unbounded) return Bound<uint64_t>::unbounded();
  TROVEX_ASSIGN_OR_RETURN(const sstable::OrdinalHit hit, dictionary.ordinal_or_next(bound.value));
  if (hit.kind == sstable::OrdinalHit::Kind::Exact) return same_kind(bound, hit.ordinal);
  // A missing text sits just before the next one.
  return is_lower ? Bound<uint64_t>::included(hit.ordinal) : Bound<uint64_t>::excluded(hit.ordinal);
}

// Gives an inclusive range, with an open side taken from the column's min or max. Over a column of
// 10 to 20, lower Excluded 4 and upper Included 50 give start max(10, 5) = 10 and end 50; the end
// is not cut to the max, as larger values do not occur.
std::optional<U64ValueRange> u64_value_range(const Bound<uint64_t>& lower, const Bound<uint64_t>& upper, uint64_t min,
                                             uint64_t max) {
  using Kind = Bound<uint64_t>::Kind;
  uint64_t start = min;
  if (lower.kind == Kind::Included) start = std::max(min, lower.value);
  if (lower.kind == Kind::Excluded) {
    // Nothing lies above the largest u64, and adding one would wrap to 0 and let every value in.
    if (lower.value == std::numeric_limits<uint64_t>::max()) return std::nullopt;
    start = std::max(min, lower.value + 1);
  }
  uint64_t end = max;
  if (upper.kind == Kind::Included) end = upper.value;
  if (upper.kind == Kind::Excluded) {
    // Likewise nothing lies below 0, and subtracting one would wrap to the largest value.
    if (upper.value == 0) return std::nullopt;
    end = upper.value - 1;
  }
  if (start > end) return std::nullopt;
  return U64ValueRange{start, end};
}

// ---------------------------------------------------------------------------------------------
// The weight.

namespace {

constexpr const char* kJsonUnsupportedText = "unsupported value bytes type in json term value_bytes Json";
constexpr const char* kJsonMixedBoundsText = "RangeQuery bounds on a JSON field must hold values of comparable types";

TermType field_term_type(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::Str: return TermType::Str;
    case FieldTypeKind::U64: return TermType::U64;
    case FieldTypeKind::I64: return TermType::I64;
    case FieldTypeKind::F64: return TermType::F64;
    case FieldTypeKind::Bool: return TermType::Bool;
    case FieldTypeKind::Date: return TermType::Date;
    case FieldTypeKind::Facet: return TermType::Facet;
    case FieldTypeKind::Bytes: return TermType::Bytes;
    case FieldTypeKind::JsonObject: return TermType::Json;
    case FieldTypeKind::IpAddr: return TermType::IpAddr;
  }
  return TermType::Str;
}

bool is_set(const Bound<Term>& bound) { return bound.kind != Bound<Term>::Kind::Unbounded; }

// Each set bound's value through `convert`, its kind kept; the first error stops.
template <typename V, typename Convert>
Result<Bound<V>> map_bound(const Bound<Term>& bound, Convert&& convert) {
  // The value of an open side is a placeholder, so it must not reach `convert`, which could refuse
  // it.
  if (!is_set(bound)) return Bound<V>::unbounded();
  TROVEX_ASSIGN_OR_RETURN(V value, convert(bound.value));
  return same_kind(bound, std::move(value));
}

// The field path the fast fields resolve: dots and backslashes inside the field name and the
// path segments escaped, so that the segments stay as the term stores them.
std::string json_field_path(std::string_view field_name, std::string_view term_path) {
  std::string path;
  const auto append_escaped = [&path](char c) {
    if (c == '.' || c == '\\') path.push_back('\\');
    path.push_back(c);
  };
  for (const char c : field_name) append_escaped(c);
  path.push_back('.');
  for (const char c : term_path) {
    // Byte 1 separates path segments in the term and becomes a plain dot, while dots inside a
    // segment are escaped. The field a.b with the segments c.d and e gives a\.b.c\.d.e.
    if (c == '\x01') {
      path.push_back('.');
    } else {
      append_escaped(c);
    }
  }
  return path;
}

// The leaf of a JSON term: its value type byte and value, after the path's ending 0 byte.
std::optional<std::span<const uint8_t>> json_leaf(const Term& term) {
  if (term.type_code() != static_cast<uint8_t>(TermType::Json)) return std::nullopt;
  const std::span<const uint8_t> payload = term.payload();
  const auto end_of_path = std::find(payload.begin(), payload.end(), uint8_t{0});
  // A leaf that is returned holds at least its type byte, which callers read without checking the
  // length.
  if (end_of_path == payload.end() || end_of_path + 1 == payload.end()) return std::nullopt;
  return payload.subspan(static_cast<size_t>(end_of_path - payload.begin()) + 1);
}

// The first byte is the highest: the bytes 1, 2 give 1 * 256 + 2 = 258. More than eight bytes
// would push the first ones out, so callers check the length beforehand.
uint64_t read_u64_be(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (const uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

std::unique_ptr<Scorer> empty_scorer() { return std::make_unique<EmptyScorer>(); }

// Algorithm of the u64 columns: the inclusive range over the column's values, or nothing.
std::unique_ptr<Scorer> u64_range_scorer(columnar::Column<uint64_t> column, const Bound<uint64_t>& lower,
                                         const Bound<uint64_t>& upper, Score boost) {
  const std::optional<U64ValueRange> range =
      u64_value_range(lower, upper, column.values->min_value(), column.values->max_value());
  if (!range) return empty_scorer();
  return make_uniform_scorer(ColumnRangeDocIterator<uint64_t>(std::move(column), range->start, range->end), boost);
}

using U64ColumnAnswer = std::optional<std::pair<columnar::Column<uint64_t>, ColumnCode>>;

// The bounds are looked up in this segment's own dictionary, as an ordinal has meaning only there;
// the range is then walked over the ordinal column.
Result<std::unique_ptr<Scorer>> text_range_scorer(const SegmentFastFields& fast, std::string_view path,
                                                  const Bound<std::vector<uint8_t>>& lower,
                                                  const Bound<std::vector<uint8_t>>& upper, Score boost) {
  TROVEX_ASSIGN_OR_RETURN(std::optional<columnar::TextColumn> text, segment_fast_fields_text_column(fast, path));
  if (!text) return empty_scorer();
  TROVEX_ASSIGN_OR_RETURN(const Bound<uint64_t> low, text_bound_to_ordinal_bound(*text->dictionary, lower, true));
  TROVEX_ASSIGN_OR_RETURN(const Bound<uint64_t> high, text_bound_to_ordinal_bound(*text->dictionary, upper, false));
  return u64_range_scorer(std::move(text->ordinals), low, high, boost);
}

Result<std::unique_ptr<Scorer>> ip_range_scorer(const SegmentFastFields& fast, std::string_view path,
                                                const BoundsRange<Term>& bounds, Score boost) {
  using Kind = Bound<Ipv6Address>::Kind;
  // Both bounds are converted before the column is looked up, so a bound that cannot be read is an
  // error even in a segment without the column.
  TROVEX_ASSIGN_OR_RETURN(const Bound<Ipv6Address> lower,
                          map_bound<Ipv6Address>(bounds.lower_bound, term_value_as_ip_addr));
  TROVEX_ASSIGN_OR_RETURN(const Bound<Ipv6Address> upper,
                          map_bound<Ipv6Address>(bounds.upper_bound, term_value_as_ip_addr));
  TROVEX_ASSIGN_OR_RETURN(std::optional<columnar::Column<Ipv6Address>> column,
                          segment_fast_fields_ip_column(fast, path));
  if (!column) return empty_scorer();
  const U128 largest = ~U128{0};
  U128 start = columnar::ipv6_to_u128(column->values->min_value());
  if (lower.kind != Kind::Unbounded) {
    start = columnar::ipv6_to_u128(lower.value);
    if (lower.kind == Kind::Excluded) {
      // The largest address has no successor; the increment would wrap to 0 and open the range to
      // everything.
      if (start == largest) return empty_scorer();
      ++start;
    }
  }
  U128 end = columnar::ipv6_to_u128(column->values->max_value());
  if (upper.kind != Kind::Unbounded) {
    end = columnar::ipv6_to_u128(upper.value);
    if (upper.kind == Kind::Excluded) {
      // Nothing lies below address 0, and the decrement would wrap to the largest.
      if (end == 0) return empty_scorer();
      --end;
    }
  }
  // A start above the end is left to the column, which finds nothing.
  return make_uniform_scorer(ColumnRangeDocIterator<Ipv6Address>(std::move(*column), columnar::u128_to_ipv6(start),
                                                                 columnar::u128_to_ipv6(end)),
                             boost);
}

// A JSON bound's value: its type and the bytes after the type byte.
struct JsonLeaf {
  TermType type = TermType::Str;
  std::vector<uint8_t> bytes;
};

// One numeric JSON bound, of its own type, in the found column's u64 space.
std::optional<Bound<uint64_t>> json_numeric_bound(TermType type, const Bound<uint64_t>& raw, ColumnCode column,
                                                  bool is_lower) {
  using Kind = Bound<uint64_t>::Kind;
  // Comes before any use of `type` or the raw value, which mean nothing on an open side.
  if (raw.kind == Kind::Unbounded) return Bound<uint64_t>::unbounded();
  // Takes a converted i64 bound into the u64 image the column stores, passing on nullopt and
  // Unbounded, which have no value to convert.
  const auto flipped = [](const std::optional<Bound<int64_t>>& bound) -> std::optional<Bound<uint64_t>> {
    if (!bound) return std::nullopt;
    if (bound->kind == Bound<int64_t>::Kind::Unbounded) return Bound<uint64_t>::unbounded();
    return same_kind(*bound, i64_to_u64(bound->value));
  };
  // Both readings are made whatever the type is; the switch uses only the one that fits `type`.
  const int64_t as_i64 = u64_to_i64(raw.value);
  const double as_f64 = u64_to_f64(raw.value);
  switch (column) {
    case ColumnCode::I64:
      if (type == TermType::I64) return raw;  // the stored image already is the column's
      if (type == TermType::U64) return flipped(u64_bound_on_i64_column(raw, is_lower));
      return flipped(f64_bound_on_i64_column(same_kind(raw, as_f64), is_lower));
    case ColumnCode::U64:
      if (type == TermType::I64) return i64_bound_on_u64_column(same_kind(raw, as_i64), is_lower);
      if (type == TermType::U64) return raw;
      return f64_bound_on_u64_column(same_kind(raw, as_f64), is_lower);
    // The caller asks only for I64, U64 and F64 columns, so this is the F64 one. Integer bounds
    // become doubles and then their u64 image; an F64 bound already is that image.
    default:
      if (type == TermType::I64) return same_kind(raw, f64_to_u64(static_cast<double>(as_i64)));
      if (type == TermType::U64) return same_kind(raw, f64_to_u64(static_cast<double>(raw.value)));
      return raw;
  }
}

// The first set bound fixes the path and the kind of value looked for. Both bounds are then
// checked against it, the column is chosen, and the bounds are brought into that column's space.
Result<std::unique_ptr<Scorer>> json_range_scorer(const SegmentFastFields& fast, const FieldEntry& entry,
                                                  const BoundsRange<Term>& bounds, Score boost) {
  const Term& bound_term = is_set(bounds.lower_bound) ? bounds.lower_bound.value : bounds.upper_bound.value;
  const std::optional<std::string> term_path = term_json_path(bound_term);
  const std::optional<std::span<const uint8_t>> leaf = json_leaf(bound_term);
  if (!term_path || !leaf) fatal("expected json type in term");
  const std::optional<TermType> type = term_type_from_code((*leaf)[0]);
  if (!type) fatal(kInvalidTermTypeCodeText);
  const std::string path = json_field_path(entry.name, *term_path);
  // Refused before the other bound is looked at, so an unsupported type gets this error and not
  // the one about mixed bounds.
  if (*type != TermType::Str && *type != TermType::Date && *type != TermType::I64 && *type != TermType::U64 &&
      *type != TermType::F64) {
    return EngineError::invalid_argument(kJsonUnsupportedText);
  }

  // The other bound's value must be of the bound term's type, or, for numbers, of any numeric
  // type: each number is then converted by its own type into the column's space.
  const auto is_number = [](TermType t) { return t == TermType::I64 || t == TermType::U64 || t == TermType::F64; };
  const auto leaf_of = [&](const Term& term) -> Result<JsonLeaf> {
    const std::optional<std::span<const uint8_t>> own = json_leaf(term);
    const std::optional<TermType> own_type = own ? term_type_from_code((*own)[0]) : std::nullopt;
    const bool comparable = own_type && (*own_type == *type || (is_number(*type) && is_number(*own_type)));
    // Everything except text must be a type byte and eight value bytes, nine in all, for
    // read_u64_be to give the whole value.
    if (!comparable || (*type != TermType::Str && own->size() != 9)) {
      return EngineError::invalid_argument(kJsonMixedBoundsText);
    }
    return JsonLeaf{*own_type, std::vector<uint8_t>(own->begin() + 1, own->end())};
  };
  TROVEX_ASSIGN_OR_RETURN(const Bound<JsonLeaf> lower, map_bound<JsonLeaf>(bounds.lower_bound, leaf_of));
  TROVEX_ASSIGN_OR_RETURN(const Bound<JsonLeaf> upper, map_bound<JsonLeaf>(bounds.upper_bound, leaf_of));
  const auto bytes_of = [](const Bound<JsonLeaf>& bound) { return same_kind(bound, bound.value.bytes); };
  const auto raw_of = [](const Bound<JsonLeaf>& bound) { return same_kind(bound, read_u64_be(bound.value.bytes)); };

  switch (*type) {
    case TermType::Str: return text_range_scorer(fast, path, bytes_of(lower), bytes_of(upper), boost);
    // Only a DateTime column is asked for, so the raw images of the bounds are compared with the
    // column's without conversion.
    case TermType::Date: {
      TROVEX_ASSIGN_OR_RETURN(U64ColumnAnswer column, segment_fast_fields_u64_column(
                                                          fast, path, std::vector<ColumnCode>{ColumnCode::DateTime}));
      if (!column) return empty_scorer();
      return u64_range_scorer(std::move(column->first), raw_of(lower), raw_of(upper), boost);
    }
    case TermType::I64:
    case TermType::U64:
    case TermType::F64: {
      // The column found may differ in type from the bounds, and from segment to segment, so its
      // code steers the conversion. A lower bound of U64 2^63 on an I64 column, for example, gives
      // nullopt and so no documents.
      TROVEX_ASSIGN_OR_RETURN(
          U64ColumnAnswer column,
          segment_fast_fields_u64_column(fast, path,
                                         std::vector<ColumnCode>{ColumnCode::I64, ColumnCode::U64, ColumnCode::F64}));
      if (!column) return empty_scorer();
      const std::optional<Bound<uint64_t>> low =
          json_numeric_bound(lower.value.type, raw_of(lower), column->second, true);
      const std::optional<Bound<uint64_t>> high =
          json_numeric_bound(upper.value.type, raw_of(upper), column->second, false);
      if (!low || !high) return empty_scorer();
      return u64_range_scorer(std::move(column->first), *low, *high, boost);
    }
    // Not reached, as the check near the top lets through only the five types handled here.
    default: break;
  }
  return EngineError::invalid_argument(kJsonUnsupportedText);
}

}  // namespace

Result<std::unique_ptr<Scorer>> ColumnRangeWeight::scorer(const SegmentReader& reader, Score boost) const {
  // Needs at least one set bound, which range_query_new ensures for a RangeQuery; with both sides
  // open this would read the placeholder term.
  const Term& bound_term = is_set(bounds_.lower_bound) ? bounds_.lower_bound.value : bounds_.upper_bound.value;
  const FieldEntry& entry = reader.schema().get_field_entry(bound_term.field());
  const FieldTypeKind kind = entry.field_type.kind();
  const TermType expected = field_term_type(kind);
  // Each set bound is checked, since the two terms are separate values and the field was taken
  // from only one. A mismatch is fatal rather than an error result.
  for (const Bound<Term>* bound : {&bounds_.lower_bound, &bounds_.upper_bound}) {
    if (!is_set(*bound)) continue;
    const TermType got = bound->value.type();
    if (got != expected) {
      fatal("Field is of type " + entry.field_type.debug() + ", but got term of type " + term_type_name(got));
    }
  }
  const SegmentFastFields& fast = reader.fast_fields();

  switch (kind) {
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool:
    case FieldTypeKind::Date: {
      // Bool terms are refused here, before any column is read.
      TROVEX_ASSIGN_OR_RETURN(const Bound<uint64_t> lower, map_bound<uint64_t>(bounds_.lower_bound, term_value_as_u64));
      TROVEX_ASSIGN_OR_RETURN(const Bound<uint64_t> upper, map_bound<uint64_t>(bounds_.upper_bound, term_value_as_u64));
      // The bounds need no conversion between number types here, unlike for JSON: the check above
      // has made their type that of the field.
      TROVEX_ASSIGN_OR_RETURN(
          U64ColumnAnswer column,
          segment_fast_fields_u64_column(
              fast, entry.name,
              std::vector<ColumnCode>{ColumnCode::U64, ColumnCode::I64, ColumnCode::F64, ColumnCode::DateTime}));
      if (!column) return empty_scorer();
      return u64_range_scorer(std::move(column->first), lower, upper, boost);
    }
    case FieldTypeKind::Str: {
      const auto text = [](const Term& term) -> Result<std::vector<uint8_t>> {
        return std::vector<uint8_t>(term.payload().begin(), term.payload().end());
      };
      // The payload bytes are copied as they stand; turning them into ordinals waits until the
      // segment's dictionary is at hand.
      TROVEX_ASSIGN_OR_RETURN(const auto lower, map_bound<std::vector<uint8_t>>(bounds_.lower_bound, text));
      TROVEX_ASSIGN_OR_RETURN(const auto upper, map_bound<std::vector<uint8_t>>(bounds_.upper_bound, text));
      return text_range_scorer(fast, entry.name, lower, upper, boost);
    }
    case FieldTypeKind::JsonObject: return json_range_scorer(fast, entry, bounds_, boost);
    case FieldTypeKind::IpAddr: return ip_range_scorer(fast, entry.name, bounds_, boost);
    case FieldTypeKind::Facet:
    case FieldTypeKind::Bytes: break;
  }
  // The range query sends these to the term dictionary.
  fatal("internal error: entered unreachable code: bytes and facet ranges walk the term dictionary");
}

// Runs the same scorer with a boost of 1, so an explanation rests on the same bound conversions as
// the search.
Result<ScoreExplanation> ColumnRangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, scorer(reader, 1.0f));
  // A scorer already past `doc` stays where it is, so the inequality also covers documents before
  // the first match.
  if (scorer->seek(doc) != doc) return document_does_not_match(doc);
  return ScoreExplanation::make("Const", scorer->score());
}

}  // namespace trovex
