/*
 * Loads a sermon's JSON file into a Message and writes a Message back out as JSON.
 * read_sermon_file checks the id, resolves and reads the file, refuses ill-formed UTF-8 and hands
 * the text to parse_message, which fills the fields through json_read_record and the small readers
 * for each value type. A failure at any of these steps returns at once with its own text, so a
 * caller gets a whole Message or none. message_json works from the Message alone.
 */
#include "search/sermon_content.h"

#include <array>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/utf8.h"
#include "search/library_index.h"
#include "trovex-common/json/json_record.h"
#include "trovex-common/json/json_value.h"
#include "trovex-common/utf8.h"

namespace lumenark::search {
namespace {

using trovex::JsonError;
using trovex::JsonKind;
using trovex::JsonRecordField;
using trovex::JsonRecordShape;
using trovex::JsonResult;
using trovex::JsonStatus;
using trovex::JsonValue;

// The two helpers differ in the first flag alone, which says whether the record must have the key.
constexpr JsonRecordField required(std::string_view key) { return {key, true, true}; }
// Absent or null means none; the array form still needs a place for it.
constexpr JsonRecordField optional_field(std::string_view key) { return {key, false, true}; }

JsonStatus read_text(const JsonValue& value, std::string& out) {
  TROVEX_JSON_ASSIGN_OR_RETURN(out, trovex::json_read_string(value));
  return {};
}

// Null empties the option and succeeds; a value that is neither null nor a string is an error, not
// a none.
JsonStatus read_optional_text(const JsonValue& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  TROVEX_JSON_ASSIGN_OR_RETURN(out, trovex::json_read_string(value));
  return {};
}

// Null gives none, an integer must fit 32 bits, and every other kind is a type error. Each integer
// case checks one bound only, so this relies on Signed being the kind of negative numbers.
JsonStatus read_optional_i32(const JsonValue& value, std::optional<std::int32_t>& out) {
  constexpr std::string_view kExpected = "i32";
  switch (value.kind) {
    case JsonKind::Null:
      out.reset();
      return {};
    case JsonKind::Unsigned:
      // The limit is widened to 64 bits so the comparison is unsigned on both sides: 2147483647
      // passes and 2147483648 is refused before the cast could change it.
      if (value.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return JsonError::at(trovex::json_invalid_value_text(value, kExpected), value.end);
      }
      out = static_cast<std::int32_t>(value.unsigned_value);
      return {};
    case JsonKind::Signed:
      if (value.signed_value < std::numeric_limits<std::int32_t>::min()) {
        return JsonError::at(trovex::json_invalid_value_text(value, kExpected), value.end);
      }
      out = static_cast<std::int32_t>(value.signed_value);
      return {};
    default:
      return trovex::json_invalid_type(value, kExpected);
  }
}

JsonResult<ContentBlock> read_block(const JsonValue& value) {
  // The position in this table is the number the lambda receives: 0 is type, 1 text, 2 level, and
  // 3, ref, falls to default. Reordering the table without the switch would put values in the
  // wrong members.
  static constexpr std::array<JsonRecordField, 4> fields = {
      {required("type"), optional_field("text"), optional_field("level"), optional_field("ref")}};
  static constexpr JsonRecordShape shape{"struct ContentBlock", fields};
  ContentBlock block;
  TROVEX_JSON_RETURN_IF_ERROR(trovex::json_read_record(value, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_text(v, block.type);
      case 1: return read_optional_text(v, block.text);
      case 2: return read_optional_i32(v, block.level);
      default: return read_optional_text(v, block.ref);
    }
  }));
  return block;
}

// The first bad block ends the read and leaves out partly filled; parse_message then returns the
// error and drops the whole message.
JsonStatus read_blocks(const JsonValue& value, std::vector<ContentBlock>& out) {
  if (value.kind != JsonKind::Array) return trovex::json_invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    TROVEX_JSON_ASSIGN_OR_RETURN(ContentBlock block, read_block(item));
    out.push_back(std::move(block));
  }
  return {};
}

// No separator and no control character (C0, DEL or C1): no sermon is named so.
bool is_plain_file_name(std::string_view id) {
  // The text is walked by code point because a C1 control takes two bytes in UTF-8: U+0085 is C2
  // 85, while the byte 85 is also part of Å (C3 85), which is allowed. Ill-formed bytes are
  // stepped over and do not refuse the id.
  for (std::size_t at = 0; at < id.size();) {
    const utf8::Decoded c = utf8::decode_at(id, at);
    const char32_t cp = c.code_point;
    if (c.valid && (cp == '/' || cp == '\\' || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))) return false;
    at += c.length_bytes;
  }
  return true;
}

shell::Json optional_json(const std::optional<std::string>& value) {
  return value ? shell::Json(*value) : shell::Json(nullptr);
}

}  // namespace

Result<Message> parse_message(std::string_view text) {
  auto parsed = trovex::json_parse(text);
  if (!parsed.ok()) return fail(parsed.error().display());
  // As in read_block, the order here must match the switch below; content is the fifth entry and
  // is read by default. A message without one of these keys is refused, even if the rest is
  // complete.
  static constexpr std::array<JsonRecordField, 5> fields = {
      {required("id"), required("title"), required("sermonCode"), required("location"), required("content")}};
  static constexpr JsonRecordShape shape{"struct Message", fields};
  Message message;
  JsonStatus status = trovex::json_read_record(*parsed, shape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    switch (field) {
      case 0: return read_text(v, message.id);
      case 1: return read_text(v, message.title);
      case 2: return read_text(v, message.sermon_code);
      case 3: return read_text(v, message.location);
      default: return read_blocks(v, message.content);
    }
  });
  if (!status.ok()) return fail(status.error().display());
  return message;
}

shell::Json message_json(const Message& message) {
  shell::Json content = shell::Json::array();
  for (const ContentBlock& block : message.content) {
    // Each block gets all four keys, with null for an option that is not set, so a reader of the
    // JSON need not test for a missing key.
    shell::Json item = shell::Json::object();
    item["type"] = block.type;
    item["text"] = optional_json(block.text);
    item["level"] = block.level ? shell::Json(*block.level) : shell::Json(nullptr);
    item["ref"] = optional_json(block.ref);
    content.push_back(std::move(item));
  }
  shell::Json json = shell::Json::object();
  json["id"] = message.id;
  json["title"] = message.title;
  json["sermonCode"] = message.sermon_code;
  json["location"] = message.location;
  json["content"] = std::move(content);
  return json;
}

Result<Message> read_sermon_file(const shell::App& app, const std::string& id) {
  // One text serves both a refused id and a file that is not there, so the caller cannot tell the
  // two apart.
  const std::string not_found = "Sermon file with id " + id + " not found";
  // An id is a file name, never a path: a separator would reach outside the sermon folder, and a
  // NUL would cut the name short where the system reads it, naming some other file.
  if (!is_plain_file_name(id)) return fail(not_found);
  // The id "47-0412" gives "themessage/47-0412.json".
  const std::string rel = "themessage/" + id + ".json";
  std::optional<std::filesystem::path> path = resolve_index_resource(app, rel);
  if (!path) return fail(not_found);

  std::error_code kind_error;
  // On Linux a directory can be opened as a stream and fails only when read, so it is ruled out
  // first. The error_code form does not throw; if the check itself fails it gives false, and the
  // open below reports the trouble.
  if (std::filesystem::is_directory(*path, kind_error)) {
    return fail("Failed to read sermon file: " + file_error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  std::ifstream in(*path, std::ios::binary);
  // errno is read straight after the failed open, since a later library call could overwrite it.
  if (!in) return fail("Failed to read sermon file: " + file_error_text(std::error_code(errno, std::generic_category())));
  std::ostringstream bytes;
  // An empty file sets the fail bit on bytes, not on in, so it gets past the check below and is
  // refused by the JSON parser.
  bytes << in.rdbuf();
  if (in.bad()) {
    return fail("Failed to read sermon file: " + file_error_text(std::error_code(errno, std::generic_category())));
  }
  const std::string text = std::move(bytes).str();
  // Tested before parsing, so ill-formed bytes get this text and not a JSON error.
  if (!trovex::is_valid_utf8(text)) return fail("Failed to read sermon file: stream did not contain valid UTF-8");
  auto message = parse_message(text);
  if (!message.ok()) return fail("Failed to parse sermon JSON: " + message.message());
  return message;
}

}  // namespace lumenark::search
