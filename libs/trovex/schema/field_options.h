// The options records of the field types: how the index was built for a field (indexing and
// postings detail, field norms, tokenizer, store, fast-field column). They are read from the
// schema in meta.json, never written. Each record has a debug text: its type name and fields in
// declaration order, e.g. NumericOptions { indexed: true, fieldnorms: true, fast: false,
// stored: true, coerce: false }. Plain values, copied with the schema; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trovex-common/json/json_value.h"

namespace trovex {

enum class RecordLevel : uint8_t {
  Basic = 0,                  // documents only ("basic")
  WithFreqs = 1,              // documents and term frequencies ("freq")
  WithFreqsAndPositions = 2,  // documents, frequencies and positions ("position")
};
const char* record_level_name(RecordLevel level);

enum class DatePrecision : uint8_t {
  Seconds = 0,
  Milliseconds = 1,
  Microseconds = 2,
  Nanoseconds = 3,
};
const char* date_precision_name(DatePrecision precision);

inline constexpr std::string_view kDefaultTokenizerName = "default";

// The name of a tokenizer chain in the tokenizer manager.
struct TokenizerName {
  std::string name{kDefaultTokenizerName};
  std::string debug() const;  // TokenizerName("default")
  friend bool operator==(const TokenizerName&, const TokenizerName&) = default;
};

struct TextFieldIndexing {
  RecordLevel record = RecordLevel::Basic;
  bool fieldnorms = true;
  TokenizerName tokenizer;
  std::string debug() const;
  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// Either IsEnabled(bool) or EnabledWithTokenizer { with_tokenizer }.
struct FastFieldTextOptions {
  enum class Kind : uint8_t { IsEnabled = 0, EnabledWithTokenizer };
  Kind kind = Kind::IsEnabled;
  bool enabled = false;          // IsEnabled's value
  TokenizerName with_tokenizer;  // EnabledWithTokenizer's tokenizer

  static FastFieldTextOptions is_enabled(bool enabled) { return {Kind::IsEnabled, enabled, {}}; }
  static FastFieldTextOptions enabled_with_tokenizer(std::string name) {
    return {Kind::EnabledWithTokenizer, true, TokenizerName{std::move(name)}};
  }
  // Whether the field has a fast-field column.
  bool has_column() const { return kind == Kind::EnabledWithTokenizer || enabled; }
  std::string debug() const;
  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;
  std::string debug() const;
  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

// Types "u64", "i64", "f64" and "bool".
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
  std::string debug() const;
  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DatePrecision precision = DatePrecision::Seconds;
  std::string debug() const;
  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  std::string debug() const;
  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

// Note the field order, unlike the other records.
struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;
  std::string debug() const;
  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

struct FacetOptions {
  bool stored = false;
  std::string debug() const;
  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;
  std::string debug() const;
  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

// Readers of the JSON forms: members in any order, unknown members skipped, duplicates and
// missing required members refused, the positional array form, and the defaults of each record.
JsonResult<TextOptions> text_options_deserialize(const JsonValue& value);
JsonResult<TextFieldIndexing> text_field_indexing_deserialize(const JsonValue& value);
JsonResult<FastFieldTextOptions> fast_field_text_options_deserialize(const JsonValue& value);
// Through NumericOptionsDeser: "fieldnorms" absent or null follows "indexed".
JsonResult<NumericOptions> numeric_options_deserialize(const JsonValue& value);
JsonResult<DateOptions> date_options_deserialize(const JsonValue& value);
// Through BytesOptionsDeser: "fieldnorms" absent or null follows "indexed".
JsonResult<BytesOptions> bytes_options_deserialize(const JsonValue& value);
JsonResult<IpAddrOptions> ip_addr_options_deserialize(const JsonValue& value);
JsonResult<FacetOptions> facet_options_deserialize(const JsonValue& value);
JsonResult<JsonObjectOptions> json_object_options_deserialize(const JsonValue& value);

}  // namespace trovex
