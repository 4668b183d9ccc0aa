/*
 * Converts a text and its tokens to compact JSON and back, and wraps that JSON in a
 * length-prefixed frame. Writing builds the whole JSON string first, since its byte length has to
 * precede it. Reading runs the other way in stages: length, bytes, UTF-8 check, JSON parse, then
 * the record readers, which use the field tables to map members to numbered fields. Each stage
 * stops at the first error.
 */
#include "trovex/tokenizer/pre_tokenized_string.h"

#include <array>
#include <cstdio>

#include "trovex-common/json/json_record.h"
#include "trovex-common/json/json_value.h"
#include "trovex-common/vint.h"
#include "trovex/tokenizer/unicode_text.h"

namespace trovex {
namespace {

// Escapes quotes, backslashes and control characters; other bytes, including those of multi-byte
// UTF-8 characters, pass through unchanged.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: 0xC3, the first byte of "é", would be negative
        // there and be taken for a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// The order is part of the format: a field's index here is the number passed to the callback in
// token_deserialize, and the array form lists its values in this order. Moving an entry means
// changing the cases there too.
constexpr std::array<JsonRecordField, 5> kTokenFields = {{
    {"offset_from", true, true},
    {"offset_to", true, true},
    {"position", true, true},
    {"text", true, true},
    {"position_length", true, true},
}};
constexpr JsonRecordShape kTokenShape{"struct Token", kTokenFields};

constexpr std::array<JsonRecordField, 2> kPreTokenizedFields = {{
    {"text", true, true},
    {"tokens", true, true},
}};
constexpr JsonRecordShape kPreTokenizedShape{"struct PreTokenizedString", kPreTokenizedFields};

JsonResult<Token> token_deserialize(const JsonValue& value) {
  Token token;
  token.position = 0;
  const JsonStatus status = json_read_record(value, kTokenShape, [&](size_t field, const JsonValue& v) -> JsonStatus {
    // Field 3 is the one text member, so it is handled before the rest are read as unsigned 64-bit
    // numbers.
    if (field == 3) {
      TROVEX_JSON_ASSIGN_OR_RETURN(token.text, json_read_string(v));
      return {};
    }
    TROVEX_JSON_ASSIGN_OR_RETURN(const uint64_t number, json_read_u64(v));
    switch (field) {
      case 0: token.offset_from = number; break;
      case 1: token.offset_to = number; break;
      case 2: token.position = number; break;
      default: token.position_length = number; break;
    }
    return {};
  });
  if (!status.ok()) return status.error();
  return token;
}

}  // namespace

std::string pre_tokenized_string_to_json(const PreTokenizedString& value) {
  std::string out;
  out.reserve(128);
  out += "{\"text\":";
  append_json_string(out, value.text);
  out += ",\"tokens\":[";
  for (size_t i = 0; i < value.tokens.size(); ++i) {
    // Members are written in the order of kTokenFields. Numbers are printed as full decimal
    // integers, so UINT64_MAX survives a round trip.
    const Token& token = value.tokens[i];
    if (i > 0) out.push_back(',');
    out += "{\"offset_from\":" + std::to_string(token.offset_from);
    out += ",\"offset_to\":" + std::to_string(token.offset_to);
    out += ",\"position\":" + std::to_string(token.position);
    out += ",\"text\":";
    append_json_string(out, token.text);
    out += ",\"position_length\":" + std::to_string(token.position_length);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

JsonResult<PreTokenizedString> pre_tokenized_string_deserialize(std::string_view json) {
  TROVEX_JSON_ASSIGN_OR_RETURN(const JsonValue root, json_parse(json));
  PreTokenizedString result;
  // The lambda fills result while the record is read; an error from a single token ends the whole
  // read, and the partly filled result is dropped.
  const JsonStatus status =
      json_read_record(root, kPreTokenizedShape, [&](size_t field, const JsonValue& v) -> JsonStatus {
        if (field == 0) {
          TROVEX_JSON_ASSIGN_OR_RETURN(result.text, json_read_string(v));
          return {};
        }
        // The tokens must be an array, although each token inside may be an object or an array.
        if (v.kind != JsonKind::Array) return json_invalid_type(v, "a sequence");
        result.tokens.clear();
        result.tokens.reserve(v.items.size());
        for (const JsonValue& item : v.items) {
          TROVEX_JSON_ASSIGN_OR_RETURN(Token token, token_deserialize(item));
          result.tokens.push_back(std::move(token));
        }
        return {};
      });
  if (!status.ok()) return status.error();
  return result;
}

Status binary_write_pre_tokenized_string(const PreTokenizedString& value, std::vector<uint8_t>& out) {
  // Producing the text in memory cannot fail, so kPreTokenizedDumpFailedText never arises here.
  const std::string json = pre_tokenized_string_to_json(value);
  // Counts bytes, not characters, and appends to out without clearing it, so frames can follow
  // other data.
  vint_append_u64(out, json.size());
  out.insert(out.end(), json.begin(), json.end());
  return {};
}

Result<PreTokenizedString> binary_read_pre_tokenized_string(ByteReader& cursor) {
  TROVEX_ASSIGN_OR_RETURN(const uint64_t length, cursor.read_vint_u64());
  // A damaged length never reserves more than the bytes that are there.
  const uint64_t available = length < cursor.remaining() ? length : cursor.remaining();
  // With a length of 100 and 20 bytes left, 20 are taken and the parser decides whether they form
  // a complete value.
  TROVEX_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, cursor.read_bytes(available));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Checked before parsing so that bad UTF-8 gets its own error kind and message.
  if (!is_valid_utf8(text)) return EngineError::io(IoErrorKind::InvalidData, kInvalidUtf8StreamText);
  auto parsed = pre_tokenized_string_deserialize(text);
  // The parser's own message is replaced by one fixed text, so callers cannot tell a syntax error
  // from a missing member here.
  if (!parsed.ok()) return EngineError::io(IoErrorKind::Other, kPreTokenizedParseFailedText);
  return std::move(parsed).value();
}

}  // namespace trovex
