// Schema: the fields of an index, read from the "schema" array of meta.json. A Schema is
// immutable once built and shared by reference counting, so copies are cheap and any thread may
// read it. SchemaBuilder is used by one thread: add entries in Field order, then build().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trovex-common/json/json_value.h"
#include "trovex-common/result.h"
#include "trovex/schema/field.h"
#include "trovex/schema/field_type.h"
#include "trovex/tokenizer/tokenizer_manager.h"

namespace trovex {

struct FieldEntry {
  std::string name;
  FieldType field_type;

  // FieldEntry { name: "title", field_type: Str(TextOptions { ... }) }.
  std::string debug() const;
  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

class Schema {
 public:
  uint32_t num_fields() const { return static_cast<uint32_t>(inner_->entries.size()); }
  const std::vector<FieldEntry>& entries() const { return inner_->entries; }
  // REQUIRES: `field` comes from this schema (fatal otherwise).
  const FieldEntry& get_field_entry(Field field) const;
  // The field of exactly that name (case-sensitive, bytewise), or none.
  std::optional<Field> find_field_by_name(std::string_view name) const;

 private:
  friend class SchemaBuilder;
  struct Inner {
    std::vector<FieldEntry> entries;
    std::unordered_map<std::string, Field> name_map;
  };
  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;
};

class SchemaBuilder {
 public:
  // The new entry's Field, or SchemaError "Field already exists in schema {name}" when the name
  // is taken (the builder is then unchanged).
  Result<Field> add_field_entry(FieldEntry entry);
  Schema build() &&;

 private:
  Schema::Inner inner_;
};

inline Result<Field> schema_add_field_entry(SchemaBuilder& builder, FieldEntry entry) {
  return builder.add_field_entry(std::move(entry));
}

// One element of the schema array: "name", "type" and "options" in any order, other members
// skipped. The JSON reader's errors ("missing field `options`", "unknown variant `string`,
// expected one of `text`, ...") come back with their positions.
JsonResult<FieldEntry> field_entry_deserialize(const JsonValue& value);

// The whole array. A repeated field name fails with "Field already exists in schema {name}" at
// the position of that entry; a value that is not an array expects "struct Schema".
JsonResult<Schema> schema_deserialize(const JsonValue& value);
// Parses `json` first.
JsonResult<Schema> schema_deserialize_text(std::string_view json);

// FieldNotFound carrying the name when no field has exactly that name.
Result<Field> schema_get_field(const Schema& schema, std::string_view name);

// The field a dotted path starts with and the rest of the path (a piece of `full_path`, possibly
// empty, escapes kept as written): the whole path when it is a field name, else the longest
// prefix before an unescaped dot that is a field name as written or once unescaped.
std::optional<std::pair<Field, std::string_view>> schema_find_field(const Schema& schema,
                                                                    std::string_view full_path);

// The fast-field column name of a path inside a JSON field: the field name, then each path
// segment after a 0x01 byte (dots in segments also become 0x01 with expand_dots).
std::string json_column_name(std::string_view field_name, std::string_view json_path, bool expand_dots);

// The chain registered under the field's tokenizer name. SchemaError "\"name\" is not a text
// field." for a field that is neither text nor JSON; InvalidArgument "No indexing options set for
// field {entry}" without indexing options and "No Tokenizer found for field {entry}" when the
// name is not registered.
Result<TokenizerChain> tokenizer_for_field(const Schema& schema, const TokenizerManager& tokenizers, Field field);

}  // namespace trovex
