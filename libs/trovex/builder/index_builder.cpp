/*
 * Turns JSON lines into checked documents and lays those out as an index folder.
 * read_library_lines hands each non-blank line to parse_library_line and stops at the first error,
 * so one bad line fails the whole input. write_library_index checks the folder, plans each field
 * from the installed schema, splits the documents into contiguous runs and passes tokens and
 * stored values to the fixture writer, whose write() comes last. The position of a name in
 * kLibraryFields ties it all together: it indexes the document's values, the plans and the
 * schema's fields.
 */
#include "trovex/builder/index_builder.h"

#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

#include "trovex-common/json/json_record.h"
#include "trovex-common/json/json_value.h"
#include "trovex/schema/schema.h"
#include "trovex/testing/installed_schema.h"
#include "trovex/testing/segment_writer.h"
#include "trovex/tokenizer/tokenizer_manager.h"

namespace trovex::builder {
namespace {

std::string field_list_text() {
  std::string text;
  for (size_t i = 0; i < kLibraryFields.size(); ++i) {
    text += (i == 0 ? "`" : ", `") + std::string(kLibraryFields[i]) + "`";
  }
  return text;
}

std::optional<size_t> field_index(std::string_view name) {
  for (size_t i = 0; i < kLibraryFields.size(); ++i) {
    if (kLibraryFields[i] == name) return i;
  }
  return std::nullopt;
}

// Gives the column only: each input line is parsed on its own, so read_library_lines has to supply
// the line number.
std::string position_text(const JsonPosition& position) { return " at column " + std::to_string(position.column); }

// FNV-1a over every value, so a library built twice from the same input gets the same files.
uint64_t documents_hash(const std::vector<LibraryDocument>& documents) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const LibraryDocument& document : documents) {
    for (const std::string& value : document.values) {
      for (unsigned char c : value) hash = (hash ^ c) * 0x100000001b3ULL;
      // Ends each value with 0xFF, a byte that UTF-8 text cannot contain, so "ab", "c" and "a",
      // "bc" hash differently. Empty values get it too, so moving a text to another field changes
      // the hash.
      hash = (hash ^ 0xFF) * 0x100000001b3ULL;
    }
  }
  return hash;
}

std::string segment_id(uint64_t hash, uint32_t ordinal) {
  char id[33];
  // The first 16 hex digits are the same for the whole build and the last 16 grow with the
  // ordinal, which keeps the ids of one index distinct. With the closing zero that fills the 33
  // bytes.
  std::snprintf(id, sizeof(id), "%016llx%016llx", static_cast<unsigned long long>(hash),
                static_cast<unsigned long long>(0x5e9000000000ULL + ordinal));
  return id;
}

struct FieldPlan {
  std::optional<TokenizerChain> tokenizer;  // none: stored only
  RecordLevel record = RecordLevel::Basic;
};

}  // namespace

BuildResult<LibraryDocument> parse_library_line(std::string_view line) {
  JsonResult<JsonValue> parsed = json_parse(line);
  if (!parsed.ok()) return BuildError{parsed.error().message + position_text({0, parsed.error().column})};
  const JsonValue& value = parsed.value();
  if (value.kind != JsonKind::Object) {
    return BuildError{json_invalid_type_text(value, "a JSON object with the fields " + field_list_text())};
  }
  LibraryDocument document;
  // Kept apart from the values because an empty value does not tell whether its member was there:
  // {"code":null,"code":"x"} must still be refused as a duplicate.
  std::array<bool, kLibraryFieldCount> seen{};
  for (const JsonMember& member : value.members) {
    const std::optional<size_t> index = field_index(member.key);
    if (!index.has_value()) {
      return BuildError{"unknown field `" + member.key + "`, expected one of " + field_list_text() +
                        position_text(member.key_end)};
    }
    if (seen[*index]) return BuildError{json_duplicate_field_text(member.key) + position_text(member.key_end)};
    seen[*index] = true;
    if (member.value.is_null()) continue;
    if (member.value.kind != JsonKind::String) {
      return BuildError{"field `" + member.key + "`: " + json_invalid_type_text(member.value, "a string") +
                        position_text(member.value.end)};
    }
    document.values[*index] = member.value.string;
  }
  return document;
}

BuildResult<std::vector<LibraryDocument>> read_library_lines(std::istream& input) {
  std::vector<LibraryDocument> documents;
  std::string line;
  uint64_t number = 0;
  while (std::getline(input, line)) {
    ++number;
    // The \r makes a blank line with a Windows line ending count as blank. The number has already
    // gone up, so errors after blank lines still name the line as an editor shows it.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    BuildResult<LibraryDocument> document = parse_library_line(line);
    if (!document.ok()) return BuildError{"line " + std::to_string(number) + ": " + document.error().message};
    documents.push_back(std::move(document).value());
  }
  // getline ends the loop both at the end of input and on a read error. Without this check a
  // partly read input would pass for a complete one.
  if (input.bad()) return BuildError{"the input could not be read after line " + std::to_string(number)};
  return documents;
}

BuildResult<void> write_library_index(const std::vector<LibraryDocument>& documents, uint32_t segment_count,
                                      const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder, error)) {
    if (!std::filesystem::is_directory(folder, error)) return BuildError{folder.string() + " is not a folder"};
    // A folder that cannot be listed is refused like a full one. In the branch below,
    // create_directories may answer false without an error, so only a set error counts as failure.
    if (!std::filesystem::is_empty(folder, error) || error) {
      return BuildError{"refusing to write into " + folder.string() + ": the folder is not empty"};
    }
  } else if (!std::filesystem::create_directories(folder, error) && error) {
    return BuildError{"cannot create " + folder.string() + ": " + error.message()};
  }

  const std::string schema_json = testing::installed_schema_json();
  JsonResult<Schema> schema = schema_deserialize_text(schema_json);
  if (!schema.ok()) return BuildError{"the library schema does not read: " + schema.error().display()};
  const TokenizerManager tokenizers;
  std::vector<FieldPlan> plans(kLibraryFieldCount);
  for (uint32_t field = 0; field < kLibraryFieldCount; ++field) {
    const FieldEntry& entry = schema.value().get_field_entry(Field(field));
    // From here on the same number serves as the index into values and as the schema's field id,
    // so a different order would put texts into the wrong fields.
    if (entry.name != kLibraryFields[field]) return BuildError{"the library schema's field order has changed"};
    if (const TextFieldIndexing* indexing = entry.field_type.indexing_options()) {
      Result<TokenizerChain> chain = tokenizer_for_field(schema.value(), tokenizers, Field(field));
      if (!chain.ok()) return BuildError{chain.error().display()};
      plans[field].tokenizer.emplace(std::move(chain).value());
      plans[field].record = indexing->record;
    }
  }

  testing::IndexFixture index(folder);
  index.schema_json(schema_json);
  const uint64_t hash = documents_hash(documents);
  // With at most one segment per document no run is empty, and with no documents the loop below
  // never runs, so it never divides by zero.
  const size_t segments = std::min<size_t>(segment_count, documents.size());
  std::vector<std::pair<std::string, uint32_t>> tokens;
  for (size_t ordinal = 0; ordinal < segments; ++ordinal) {
    // Each run ends where the next one's formula starts, so no document is lost or doubled: 10
    // documents in 3 segments are cut at 0, 3, 6 and 10, giving runs of 3, 3 and 4.
    const size_t first = documents.size() * ordinal / segments;
    const size_t end = documents.size() * (ordinal + 1) / segments;
    testing::WholeSegment segment(segment_id(hash, static_cast<uint32_t>(ordinal)), static_cast<uint32_t>(end - first));
    for (uint32_t field = 0; field < kLibraryFieldCount; ++field) {
      if (plans[field].tokenizer.has_value()) segment.field_record(field, plans[field].record);
    }
    for (size_t i = first; i < end; ++i) {
      // Document ids restart at 0 in each segment.
      const uint32_t doc = static_cast<uint32_t>(i - first);
      std::vector<std::pair<uint32_t, std::string>> stored;
      for (uint32_t field = 0; field < kLibraryFieldCount; ++field) {
        const std::string& value = documents[i].values[field];
        if (value.empty()) continue;
        stored.emplace_back(field, value);
        if (!plans[field].tokenizer.has_value()) continue;
        // The list is reused from value to value. A value that yields no tokens adds nothing to
        // the index but has already been put among the stored ones.
        tokens.clear();
        std::unique_ptr<TokenCursor> cursor = plans[field].tokenizer->tokenize(value);
        while (const Token* token = cursor->next()) tokens.emplace_back(token->text, static_cast<uint32_t>(token->position));
        if (!tokens.empty()) segment.add_tokens(field, doc, tokens);
      }
      // Runs for every document, even one whose values are all empty, such as a line holding just
      // {}.
      segment.store_document(doc, std::move(stored));
    }
    index.add_segment(segment.build());
  }
  // Turns the writer's exceptions into a BuildError, so the caller handles a failed write like the
  // refusals above.
  try {
    index.write();
  } catch (const std::exception& e) {
    return BuildError{"cannot write the index into " + folder.string() + ": " + e.what()};
  }
  return {};
}

}  // namespace trovex::builder
