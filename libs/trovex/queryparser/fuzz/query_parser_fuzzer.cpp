// Parses arbitrary text as a user query against a small schema of every field type, with boosts,
// a fuzzy field and JSON default fields. Every text must end in a query or one error, never a
// crash or undefined behaviour; a query must print and copy, and an error must have a display text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trovex-common/fatal.h"
#include "trovex/queryparser/query_parser.h"

namespace {

using namespace trovex;

// The tokenizer is given by name only; nothing here checks that a tokenizer of that name is
// registered.
TextFieldIndexing indexing(RecordLevel record, const char* tokenizer) {
  TextFieldIndexing options;
  options.record = record;
  options.tokenizer = TokenizerName{tokenizer};
  return options;
}

FieldType text(RecordLevel record, const char* tokenizer) {
  TextOptions options;
  options.indexing = indexing(record, tokenizer);
  return FieldType::text(options);
}

// The column is fast in every case, so "fast", with indexed false, is the one numeric field that
// has a column but no index.
FieldType numeric(FieldTypeKind kind, bool indexed) {
  NumericOptions options;
  options.indexed = indexed;
  options.fast = true;
  return FieldType::numeric(kind, options);
}

FieldType json(RecordLevel record, bool expand_dots) {
  JsonObjectOptions options;
  options.indexing = indexing(record, "default");
  options.expand_dots_enabled = expand_dots;
  return FieldType::json_object(options);
}

// The order of the entries matters: fuzz_parser names fields by their place in this list, body
// being 0, title 1, n 4, j 13 and k 14. A field inserted in the middle would move its boosts,
// fuzzy setting and defaults to other fields.
Schema fuzz_schema() {
  DateOptions date;
  date.indexed = true;
  IpAddrOptions ip;
  ip.indexed = true;
  BytesOptions bytes;
  bytes.indexed = true;
  SchemaBuilder builder;
  const FieldEntry entries[] = {
      {"body", text(RecordLevel::WithFreqsAndPositions, "default")},
      {"title", text(RecordLevel::WithFreqs, "en_stem")},
      {"code", text(RecordLevel::Basic, "raw")},
      {"odd", text(RecordLevel::Basic, "missing")},
      {"n", numeric(FieldTypeKind::U64, true)},
      {"i", numeric(FieldTypeKind::I64, true)},
      {"f", numeric(FieldTypeKind::F64, true)},
      {"b", numeric(FieldTypeKind::Bool, true)},
      {"fast", numeric(FieldTypeKind::U64, false)},
      {"d", FieldType::date(date)},
      {"ip", FieldType::ip_addr(ip)},
      {"bytes", FieldType::bytes(bytes)},
      {"tag", FieldType::facet(FacetOptions{})},
      {"j", json(RecordLevel::WithFreqsAndPositions, false)},
      {"k", json(RecordLevel::Basic, true)},
  };
  for (const FieldEntry& entry : entries) {
    if (!builder.add_field_entry(entry).ok()) fatal("fuzz schema repeats a field");
  }
  return std::move(builder).build();
}

const QueryParser& fuzz_parser() {
  // Built on the first input and shared by all later ones, which works because a parse only reads
  // the parser.
  static const QueryParser parser = [] {
    Schema schema = fuzz_schema();
    // The defaults are body, n, j and k, so a word without a field is tried as text, as a number
    // and in two JSON fields. A field name the schema does not know falls back to j and k as a
    // JSON path.
    QueryParser built{{Field(0), Field(4), Field(13), Field(14)}, schema, TokenizerManager(), {}, {}, ClauseKind::Should};
    built.field_boosts[Field(0)] = 2.0f;
    // Distance 1 with transpositions costing one edit, and no prefix matching; single terms on
    // title thus become fuzzy queries.
    built.fuzzy_settings[Field(1)] = FuzzySetting{false, 1, true};
    return built;
  }();
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes carry no terminating zero, so the length must come from size; the text may hold zero
  // bytes or invalid UTF-8.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  QueryParseResult result = query_parser_parse(fuzz_parser(), text);
  if (!result.ok()) {
    if (query_text_error_display(result.error()).empty()) fatal("an error without a display text");
    return 0;
  }
  // The result keeps ownership; this is only a reference into it.
  const std::unique_ptr<Query>& query = result.value();
  if (query == nullptr) fatal("a parse answered no query");
  if (query->clone_boxed()->debug() != query->debug()) fatal("a copy prints differently");
  return 0;
}
