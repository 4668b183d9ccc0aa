/*
 * Builds a schema from JSON and resolves names against it. Text is parsed and read entry by entry,
 * and each entry goes through SchemaBuilder::add_field_entry, which hands out ids and refuses
 * repeated names; build() then freezes the entries and the name map together. Field ids are
 * positions in the entry list, so the array order in the JSON decides them. The remaining
 * functions look fields up by name or dotted path, form JSON column names and find a field's
 * tokenizer.
 */
#include "trovex/schema/schema.h"

#include <array>

#include "trovex-common/debug_text.h"
#include "trovex-common/fatal.h"
#include "trovex-common/json/json_record.h"
#include "trovex-common/json_path_writer.h"
#include "trovex/schema/json_path.h"

namespace trovex {
namespace {

// Kept in FieldTypeKind order, because the index of the matching tag is cast to the enum: "u64" is
// at 1 and becomes FieldTypeKind::U64.
constexpr std::array<std::string_view, 10> kFieldTypeTags = {"text", "u64",   "i64",   "f64",         "bool",
                                                             "date", "facet", "bytes", "json_object", "ip_addr"};

// Reads the type tag and its options from the members other than "name", in their order.
JsonResult<FieldType> field_type_deserialize(const std::vector<const JsonMember*>& members, const JsonValue& entry) {
  std::optional<FieldTypeKind> kind;
  const JsonValue* options = nullptr;
  bool seen_type = false;
  for (const JsonMember* member : members) {
    if (member->key == "type") {
      if (seen_type) return JsonError::at(json_duplicate_field_text("type"), member->key_end);
      seen_type = true;
      TROVEX_JSON_ASSIGN_OR_RETURN(const size_t tag, json_read_variant_name(member->value, kFieldTypeTags));
      kind = static_cast<FieldTypeKind>(tag);
    } else if (member->key == "options") {
      if (options != nullptr) return JsonError::at(json_duplicate_field_text("options"), member->key_end);
      options = &member->value;  // held until the tag is known
    }
  }
  // Checked after the loop, since `type` may follow `options`. A missing member has no position of
  // its own, so the error points at the end of the entry.
  if (!kind.has_value()) return JsonError::at(json_missing_field_text("type"), entry.end);
  if (options == nullptr) return JsonError::at(json_missing_field_text("options"), entry.end);
  return field_options_deserialize(*kind, *options);
}

}  // namespace

std::string FieldEntry::debug() const {
  return "FieldEntry { name: " + debug_quote(name) + ", field_type: " + field_type.debug() + " }";
}

const FieldEntry& Schema::get_field_entry(Field field) const {
  if (field.field_id() >= inner_->entries.size()) fatal("field id is not in the schema");
  return inner_->entries[field.field_id()];
}

std::optional<Field> Schema::find_field_by_name(std::string_view name) const {
  const auto it = inner_->name_map.find(std::string(name));
  if (it == inner_->name_map.end()) return std::nullopt;
  return it->second;
}

Result<Field> SchemaBuilder::add_field_entry(FieldEntry entry) {
  // The next id is the current entry count, so the third field gets 2. A repeated name returns
  // before the push and leaves the builder as it was.
  const Field field(static_cast<uint32_t>(inner_.entries.size()));
  const auto [it, inserted] = inner_.name_map.emplace(entry.name, field);
  if (!inserted) return EngineError::schema_error("Field already exists in schema " + entry.name);
  inner_.entries.push_back(std::move(entry));
  return field;
}

Schema SchemaBuilder::build() && { return Schema(std::make_shared<const Schema::Inner>(std::move(inner_))); }

JsonResult<FieldEntry> field_entry_deserialize(const JsonValue& value) {
  if (value.kind != JsonKind::Object) return json_invalid_type(value, "struct FieldEntry");
  std::optional<std::string> name;
  // Pointers into value, set aside until the name is known, so a missing name is reported even
  // when `type` is wrong too.
  std::vector<const JsonMember*> others;
  for (const JsonMember& member : value.members) {
    if (member.key != "name") {
      others.push_back(&member);
      continue;
    }
    if (name.has_value()) return JsonError::at(json_duplicate_field_text("name"), member.key_end);
    TROVEX_JSON_ASSIGN_OR_RETURN(name, json_read_string(member.value));
  }
  if (!name.has_value()) return JsonError::at(json_missing_field_text("name"), value.end);
  TROVEX_JSON_ASSIGN_OR_RETURN(FieldType field_type, field_type_deserialize(others, value));
  return FieldEntry{std::move(*name), std::move(field_type)};
}

JsonResult<Schema> schema_deserialize(const JsonValue& value) {
  if (value.kind != JsonKind::Array) return json_invalid_type(value, "struct Schema");
  SchemaBuilder builder;
  for (const JsonValue& element : value.items) {
    TROVEX_JSON_ASSIGN_OR_RETURN(FieldEntry entry, field_entry_deserialize(element));
    Result<Field> added = builder.add_field_entry(std::move(entry));
    // The first failure ends the read; a name clash is placed at the end of the later entry.
    if (!added.ok()) return JsonError::at(added.error().text(), element.end);
  }
  return std::move(builder).build();
}

JsonResult<Schema> schema_deserialize_text(std::string_view json) {
  TROVEX_JSON_ASSIGN_OR_RETURN(const JsonValue root, json_parse(json));
  return schema_deserialize(root);
}

Result<Field> schema_get_field(const Schema& schema, std::string_view name) {
  const std::optional<Field> field = schema.find_field_by_name(name);
  if (!field.has_value()) return EngineError::field_not_found(std::string(name));
  return *field;
}

std::optional<std::pair<Field, std::string_view>> schema_find_field(const Schema& schema,
                                                                    std::string_view full_path) {
  // A field whose own name contains the dots wins over any split, and the rest is then empty.
  if (const auto whole = schema.find_field_by_name(full_path)) return std::make_pair(*whole, std::string_view());
  std::vector<size_t> splitting_dots;
  for (size_t i = 0; i < full_path.size(); ++i) {
    if (full_path[i] == '\\') {
      ++i;  // the escaped byte is neither a dot nor an escape
    } else if (full_path[i] == '.') {
      splitting_dots.push_back(i);
    }
  }
  // The longest prefix goes first: `a.b.c` tries `a.b` with rest `c`, then `a` with rest `b.c`.
  // The rest is a view into full_path, still escaped, so that text must outlive the result.
  for (auto it = splitting_dots.rbegin(); it != splitting_dots.rend(); ++it) {
    const std::string_view prefix = full_path.substr(0, *it);
    const std::string_view rest = full_path.substr(*it + 1);
    if (const auto field = schema.find_field_by_name(prefix)) return std::make_pair(*field, rest);
    // Second try with the escapes resolved: in `a\.b.c` only the last dot splits, and the prefix
    // `a\.b` is looked up as `a.b`.
    std::string unescaped;
    const std::vector<std::string> segments = json_path_segments(prefix);
    for (size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) unescaped.push_back('.');
      unescaped += segments[i];
    }
    if (const auto field = schema.find_field_by_name(unescaped)) return std::make_pair(*field, rest);
  }
  return std::nullopt;
}

std::string json_column_name(std::string_view field_name, std::string_view json_path, bool expand_dots) {
  JsonPathWriter writer;
  writer.push(field_name);
  // Set after the field name is pushed, so the caller's choice is not yet in force for the name,
  // which is pushed whole. An empty json_path still adds one empty segment.
  writer.set_expand_dots(expand_dots);
  for (const std::string& segment : json_path_segments(json_path)) writer.push(segment);
  return writer.path();
}

Result<TokenizerChain> tokenizer_for_field(const Schema& schema, const TokenizerManager& tokenizers, Field field) {
  const FieldEntry& entry = schema.get_field_entry(field);
  const FieldTypeKind kind = entry.field_type.kind();
  // Tested before the indexing options, because those are null for other kinds too and the two
  // errors could not be told apart.
  if (kind != FieldTypeKind::Str && kind != FieldTypeKind::JsonObject) {
    return EngineError::schema_error(debug_quote(entry.name) + " is not a text field.");
  }
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  if (indexing == nullptr) return EngineError::invalid_argument("No indexing options set for field " + entry.debug());
  // The field's options hold only a tokenizer name, so a name the manager lacks is reported here
  // and not while the schema is read.
  std::optional<TokenizerChain> chain = tokenizers.get(indexing->tokenizer.name);
  if (!chain.has_value()) return EngineError::invalid_argument("No Tokenizer found for field " + entry.debug());
  return std::move(*chain);
}

}  // namespace trovex
