/*
 * Builds field option structs from their JSON form and renders them as debug text. The
 * deserializers share one pattern: a static table of keys goes to json_read_record with a
 * callback, which gets a key's index in that table and stores the value in a local. Option structs
 * start from their own initial values, so a key left out keeps its default, and a result is
 * returned only after the whole record was read. Text and JSON object options go through the same
 * nested readers for their indexing and fast settings.
 */
#include "trovex/schema/field_options.h"

#include <array>

#include "trovex-common/debug_text.h"
#include "trovex-common/json/json_record.h"

namespace trovex {
namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

// T needs a debug() of its own. A set indexing prints as Some(TextFieldIndexing { ... }), an empty
// one as None.
template <typename T>
std::string optional_debug(const std::optional<T>& value) {
  return value.has_value() ? "Some(" + value->debug() + ")" : "None";
}

// A name's position must equal the value of its RecordLevel constant, because the index found here
// is cast straight to the enum: "freq" becomes the constant with value 1. Reordering one side
// alone would change the meaning of stored schemas without an error.
constexpr std::array<std::string_view, 3> kRecordNames = {"basic", "freq", "position"};
// Bound to the order of DatePrecision in the same way: "microseconds" is index 2 and is cast to
// the constant with value 2.
constexpr std::array<std::string_view, 4> kPrecisionNames = {"seconds", "milliseconds", "microseconds",
                                                             "nanoseconds"};
constexpr const char* kUntaggedFastError = "data did not match any variant of untagged enum FastFieldTextOptions";

// Lets a callback case fill a member and return the status in one statement. Null gets no special
// handling, unlike in read_optional_flag.
JsonStatus read_flag(const JsonValue& value, bool& out) {
  TROVEX_JSON_ASSIGN_OR_RETURN(out, json_read_bool(value));
  return {};
}

// A bool, or null meaning "not given".
JsonStatus read_optional_flag(const JsonValue& value, std::optional<bool>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  TROVEX_JSON_ASSIGN_OR_RETURN(const bool flag, json_read_bool(value));
  out = flag;
  return {};
}

// Null clears the setting, while an empty object {} sets it to a TextFieldIndexing with its
// initial values, since all three keys of that record may be left out.
JsonStatus read_indexing(const JsonValue& value, std::optional<TextFieldIndexing>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  TROVEX_JSON_ASSIGN_OR_RETURN(out, text_field_indexing_deserialize(value));
  return {};
}

JsonStatus read_fast_text(const JsonValue& value, FastFieldTextOptions& out) {
  TROVEX_JSON_ASSIGN_OR_RETURN(out, fast_field_text_options_deserialize(value));
  return {};
}

// The two flags say whether the key must be present in the object form and whether its place must
// be filled in the array form; required sets both, defaulted neither.
constexpr JsonRecordField required(std::string_view key) { return {key, true, true}; }
constexpr JsonRecordField defaulted(std::string_view key) { return {key, false, false}; }

}  // namespace

// These spellings differ from the JSON ones in kRecordNames, so the result cannot be fed back to
// the deserializer.
const char* record_level_name(RecordLevel level) {
  switch (level) {
    case RecordLevel::Basic: return "Basic";
    case RecordLevel::WithFreqs: return "WithFreqs";
    case RecordLevel::WithFreqsAndPositions: return "WithFreqsAndPositions";
  }
  // Reached only for a value without a case above, which a cast from an integer could produce; the
  // fixed text keeps the function from ending without a return.
  return "Basic";
}

// As with record levels, this is the debug spelling: "Seconds" here, "seconds" in JSON.
const char* date_precision_name(DatePrecision precision) {
  switch (precision) {
    case DatePrecision::Seconds: return "Seconds";
    case DatePrecision::Milliseconds: return "Milliseconds";
    case DatePrecision::Microseconds: return "Microseconds";
    case DatePrecision::Nanoseconds: return "Nanoseconds";
  }
  return "Seconds";
}

std::string TokenizerName::debug() const { return "TokenizerName(" + debug_quote(name) + ")"; }

std::string TextFieldIndexing::debug() const {
  // The first literal is wrapped in std::string because a const char* follows it, and two C
  // strings cannot be joined with +.
  return std::string("TextFieldIndexing { record: ") + record_level_name(record) +
         ", fieldnorms: " + bool_text(fieldnorms) + ", tokenizer: " + tokenizer.debug() + " }";
}

std::string FastFieldTextOptions::debug() const {
  // kind decides which member has meaning: enabled for IsEnabled, with_tokenizer otherwise. The
  // other one is left out of the text.
  if (kind == Kind::IsEnabled) return std::string("IsEnabled(") + bool_text(enabled) + ")";
  return "EnabledWithTokenizer { with_tokenizer: " + with_tokenizer.debug() + " }";
}

std::string TextOptions::debug() const {
  // With no indexing and all flags off this gives TextOptions { indexing: None, stored: false,
  // fast: IsEnabled(false), coerce: false }.
  return "TextOptions { indexing: " + optional_debug(indexing) + ", stored: " + bool_text(stored) +
         ", fast: " + fast.debug() + ", coerce: " + bool_text(coerce) + " }";
}

std::string NumericOptions::debug() const {
  return std::string("NumericOptions { indexed: ") + bool_text(indexed) + ", fieldnorms: " + bool_text(fieldnorms) +
         ", fast: " + bool_text(fast) + ", stored: " + bool_text(stored) + ", coerce: " + bool_text(coerce) + " }";
}

std::string DateOptions::debug() const {
  return std::string("DateOptions { indexed: ") + bool_text(indexed) + ", fieldnorms: " + bool_text(fieldnorms) +
         ", fast: " + bool_text(fast) + ", stored: " + bool_text(stored) +
         ", precision: " + date_precision_name(precision) + " }";
}

std::string BytesOptions::debug() const {
  return std::string("BytesOptions { indexed: ") + bool_text(indexed) + ", fieldnorms: " + bool_text(fieldnorms) +
         ", fast: " + bool_text(fast) + ", stored: " + bool_text(stored) + " }";
}

std::string IpAddrOptions::debug() const {
  // The members come in the order of the key table in ip_addr_options_deserialize, with fast
  // first, not in the order the numeric options use.
  return std::string("IpAddrOptions { fast: ") + bool_text(fast) + ", stored: " + bool_text(stored) +
         ", indexed: " + bool_text(indexed) + ", fieldnorms: " + bool_text(fieldnorms) + " }";
}

std::string FacetOptions::debug() const { return std::string("FacetOptions { stored: ") + bool_text(stored) + " }"; }

std::string JsonObjectOptions::debug() const {
  return std::string("JsonObjectOptions { stored: ") + bool_text(stored) + ", indexing: " + optional_debug(indexing) +
         ", fast: " + fast.debug() + ", expand_dots_enabled: " + bool_text(expand_dots_enabled) + " }";
}

JsonResult<TextOptions> text_options_deserialize(const JsonValue& value) {
  // The order of this table is bound to the switch below, which selects by index: "stored" is
  // entry 1 and case 1. Moving an entry means renumbering the cases, and it also changes the
  // positions in the array form. As all four keys are defaulted, {} is accepted.
  static constexpr std::array<JsonRecordField, 4> fields = {
      {defaulted("indexing"), defaulted("stored"), defaulted("fast"), defaulted("coerce")}};
  static constexpr JsonRecordShape shape{"struct TextOptions", fields};
  TextOptions options;
  // The callback writes to options by reference; an error in any field returns from here, so a
  // half-filled struct never reaches the caller.
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_indexing(v, options.indexing);
      case 1: return read_flag(v, options.stored);
      case 2: return read_fast_text(v, options.fast);
      // Stands for the last index, 3. A key added to the table would also land here until it gets
      // a case of its own.
      default: return read_flag(v, options.coerce);
    }
  }));
  return options;
}

JsonResult<TextFieldIndexing> text_field_indexing_deserialize(const JsonValue& value) {
  static constexpr std::array<JsonRecordField, 3> fields = {
      {defaulted("record"), defaulted("fieldnorms"), defaulted("tokenizer")}};
  static constexpr JsonRecordShape shape{"struct TextFieldIndexing", fields};
  TextFieldIndexing indexing;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: {
        TROVEX_JSON_ASSIGN_OR_RETURN(const size_t level, json_read_variant_name(v, kRecordNames));
        // The index comes from the three record names, so it lies in 0 to 2: "position" gives 2.
        indexing.record = static_cast<RecordLevel>(level);
        return {};
      }
      case 1: return read_flag(v, indexing.fieldnorms);
      default: {
        // The name is stored as given; whether a tokenizer is registered under it is not checked
        // here.
        TROVEX_JSON_ASSIGN_OR_RETURN(indexing.tokenizer.name, json_read_string(v));
        return {};
      }
    }
  }));
  return indexing;
}

JsonResult<FastFieldTextOptions> fast_field_text_options_deserialize(const JsonValue& value) {
  // The bool form is settled before the record reader is tried, so the rest of the function deals
  // only with the tokenizer form.
  if (value.kind == JsonKind::Bool) return FastFieldTextOptions::is_enabled(value.boolean);
  static constexpr std::array<JsonRecordField, 1> fields = {{required("with_tokenizer")}};
  // With the array form off, ["raw"] is an error, and only {"with_tokenizer": "raw"} selects the
  // second variant.
  static constexpr JsonRecordShape shape{"struct EnabledWithTokenizer", fields, /*accepts_array=*/false};
  std::string tokenizer;
  // The status is held instead of being returned by the macro, because its error is replaced
  // below.
  const JsonStatus status = json_read_record(value, shape, [&](size_t, const JsonValue& v) -> JsonStatus {
    TROVEX_JSON_ASSIGN_OR_RETURN(tokenizer, json_read_string(v));
    return {};
  });
  // Neither variant fits: the second variant's own error is not kept.
  if (!status.ok()) return JsonError::at(kUntaggedFastError, value.end);
  return FastFieldTextOptions::enabled_with_tokenizer(std::move(tokenizer));
}

JsonResult<NumericOptions> numeric_options_deserialize(const JsonValue& value) {
  static constexpr std::array<JsonRecordField, 5> fields = {
      {required("indexed"), defaulted("fieldnorms"), defaulted("fast"), required("stored"), defaulted("coerce")}};
  static constexpr JsonRecordShape shape{"struct NumericOptionsDeser", fields};
  NumericOptions options;
  // Held apart from options so that "not given" can be told from false. The fallback needs the
  // final value of indexed, which may come later in the input than fieldnorms.
  std::optional<bool> fieldnorms;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_flag(v, options.indexed);
      case 1: return read_optional_flag(v, fieldnorms);
      case 2: return read_flag(v, options.fast);
      case 3: return read_flag(v, options.stored);
      default: return read_flag(v, options.coerce);
    }
  }));
  // {"indexed": true, "stored": false} gives fieldnorms true; an explicit "fieldnorms": false
  // stays false.
  options.fieldnorms = fieldnorms.value_or(options.indexed);
  return options;
}

JsonResult<DateOptions> date_options_deserialize(const JsonValue& value) {
  // Unlike in the numeric and bytes options, fieldnorms must be given here, so nothing is derived
  // from indexed.
  static constexpr std::array<JsonRecordField, 5> fields = {
      {required("indexed"), required("fieldnorms"), defaulted("fast"), required("stored"), defaulted("precision")}};
  static constexpr JsonRecordShape shape{"struct DateOptions", fields};
  DateOptions options;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_flag(v, options.indexed);
      case 1: return read_flag(v, options.fieldnorms);
      case 2: return read_flag(v, options.fast);
      case 3: return read_flag(v, options.stored);
      default: {
        // A given precision must be one of the four names; "milliseconds" gives index 1. Without
        // the key, the initial precision of DateOptions stands.
        TROVEX_JSON_ASSIGN_OR_RETURN(const size_t precision, json_read_variant_name(v, kPrecisionNames));
        options.precision = static_cast<DatePrecision>(precision);
        return {};
      }
    }
  }));
  return options;
}

JsonResult<BytesOptions> bytes_options_deserialize(const JsonValue& value) {
  // fast is required here, though the text, numeric and date options let it be left out.
  static constexpr std::array<JsonRecordField, 4> fields = {
      {required("indexed"), defaulted("fieldnorms"), required("fast"), required("stored")}};
  static constexpr JsonRecordShape shape{"struct BytesOptionsDeser", fields};
  BytesOptions options;
  std::optional<bool> fieldnorms;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_flag(v, options.indexed);
      case 1: return read_optional_flag(v, fieldnorms);
      case 2: return read_flag(v, options.fast);
      default: return read_flag(v, options.stored);
    }
  }));
  // Must run after the whole record is read, so that key order does not matter: a null fieldnorms
  // ahead of "indexed": false still ends as false.
  options.fieldnorms = fieldnorms.value_or(options.indexed);
  return options;
}

JsonResult<IpAddrOptions> ip_addr_options_deserialize(const JsonValue& value) {
  // All four keys are required, so fieldnorms is taken as written and does not follow indexed.
  static constexpr std::array<JsonRecordField, 4> fields = {
      {required("fast"), required("stored"), required("indexed"), required("fieldnorms")}};
  static constexpr JsonRecordShape shape{"struct IpAddrOptions", fields};
  IpAddrOptions options;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_flag(v, options.fast);
      case 1: return read_flag(v, options.stored);
      case 2: return read_flag(v, options.indexed);
      default: return read_flag(v, options.fieldnorms);
    }
  }));
  return options;
}

JsonResult<FacetOptions> facet_options_deserialize(const JsonValue& value) {
  static constexpr std::array<JsonRecordField, 1> fields = {{required("stored")}};
  static constexpr JsonRecordShape shape{"struct FacetOptions", fields};
  FacetOptions options;
  // With a single key there is no index to switch on, so the callback ignores it; a second key
  // would need a switch as in the other deserializers.
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(
      value, shape, [&](size_t, const JsonValue& v) -> JsonStatus { return read_flag(v, options.stored); }));
  return options;
}

JsonResult<JsonObjectOptions> json_object_options_deserialize(const JsonValue& value) {
  // "indexing" may be left out of the object form, but the array form must hold it.
  static constexpr std::array<JsonRecordField, 4> fields = {{required("stored"),
                                                            {"indexing", false, true},
                                                            required("fast"),
                                                            defaulted("expand_dots_enabled")}};
  static constexpr JsonRecordShape shape{"struct JsonObjectOptions", fields};
  JsonObjectOptions options;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_flag(v, options.stored);
      // Null is how the array form says "no indexing", since that place cannot be dropped: [true,
      // null, false] gives stored on, no indexing and fast off, and expand_dots_enabled keeps its
      // initial value.
      case 1: return read_indexing(v, options.indexing);
      case 2: return read_fast_text(v, options.fast);
      default: return read_flag(v, options.expand_dots_enabled);
    }
  }));
  return options;
}

}  // namespace trovex
