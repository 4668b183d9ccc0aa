/*
 * Decodes the values of a stored document into a PackedDocument. For each value
 * binary_document_deserialize reads a field id, then a type code, then the payload that the code
 * calls for. Top-level text is written straight into the node buffer, while other types are first
 * built as an OwnedValue and then packed. Containers recurse through read_typed_value and
 * read_value with a depth count. The first failure ends the read, with errors from the byte
 * readers translated on the way by lift.
 */
#include "trovex/schema/document/stored_value_reader.h"

#include <algorithm>
#include <string_view>

#include "trovex-common/json/json_value.h"
#include "trovex/schema/document/value_format.h"
#include "trovex/schema/document/value_helpers.h"
#include "trovex/schema/term.h"

namespace trovex {
namespace {

DeserializeError corrupted(IoErrorKind kind, std::string text) {
  return DeserializeError::corrupted_value(share(IoError::custom(kind, std::move(text))));
}

// The byte readers answer EngineError IoError; the value format reports those as CorruptedValue.
DeserializeError from_engine(const EngineError& error) {
  if (error.kind() == EngineErrorKind::IoError) return DeserializeError::corrupted_value(error.io_error());
  // Other engine errors have no I/O error to carry, so only their display text survives.
  return DeserializeError::custom(error.display());
}

template <typename T>
DeserializeResult<T> lift(Result<T> result) {
  if (!result.ok()) return from_engine(result.error());
  return std::move(result).value();
}

// Where the JSON object that starts the text ends: just past the brace that closes the first
// '{' (after white space), or none when the text is not one complete object. Strings are skipped
// with their escapes, so braces inside them do not count; the JSON reader checks the rest.
std::optional<size_t> json_object_end(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i == text.size() || text[i] != '{') return std::nullopt;
  // One count serves both braces and brackets, so "{]" also counts as closed here and is left for
  // the JSON reader to refuse. The count cannot drop below zero: the first character is '{', and
  // the scan returns as soon as it is back at zero. For {"a":"}"}x the brace inside the string is
  // skipped and the result is 9.
  uint64_t depth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Steps over the escaped character, so \" does not end the string.
        if (text[i] == '\\') ++i;
      }
      // The test is >= because a backslash as the last character moves the index one past the
      // size.
      if (i >= text.size()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// A stored JSON object has no length in front of it, so its end must be found by scanning before
// the cursor can move on to the next value.
DeserializeResult<OwnedValue> read_json_object(ByteReader& cursor) {
  const std::span<const uint8_t> rest = cursor.rest();
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const std::optional<size_t> end = json_object_end(text);
  // Without a complete object the reader's own words say what is wrong with the text.
  auto parsed = json_parse(end ? text.substr(0, *end) : text);
  if (!parsed.ok()) return DeserializeError::custom(parsed.error().display());
  // Reached without an end when the whole rest parses as something else, such as [1]. The check
  // also guarantees that end holds a value when it is used below.
  if (!end || parsed->kind != JsonKind::Object) {
    return DeserializeError::custom("invalid type: " + parsed->describe() + ", expected a map");
  }
  (void)cursor.skip(*end);
  // The store version is not passed on, so dates recognised in JSON text are not scaled as coded
  // version 1 dates are.
  return owned_value_from_json(*parsed);
}

DeserializeResult<OwnedValue> read_value(ByteReader& cursor, ValueType type, uint32_t store_version, int depth);

// Reads a code and then its payload, as array elements and object values are stored. It and
// read_value call each other, and depth is the number of coded containers around the value.
DeserializeResult<OwnedValue> read_typed_value(ByteReader& cursor, uint32_t store_version, int depth) {
  const auto type = binary_read_value_type(cursor);
  if (!type.ok()) return type.error();
  return read_value(cursor, *type, store_version, depth);
}

DeserializeResult<OwnedValue> read_value(ByteReader& cursor, ValueType type, uint32_t store_version, int depth) {
  switch (type) {
    case ValueType::Null: return OwnedValue::null();
    case ValueType::String: {
      auto text = lift(read_vint_prefixed_text(cursor));
      if (!text.ok()) return text.error();
      return OwnedValue::string(std::move(text).value());
    }
    case ValueType::Facet: {
      auto text = lift(read_vint_prefixed_text(cursor));
      if (!text.ok()) return text.error();
      return OwnedValue::facet_value(Facet{std::move(text).value()});
    }
    case ValueType::U64: {
      auto value = lift(cursor.read_u64_le());
      if (!value.ok()) return value.error();
      return OwnedValue::u64_value(*value);
    }
    case ValueType::I64: {
      auto value = lift(cursor.read_u64_le());
      if (!value.ok()) return value.error();
      // The stored word is two's complement, so 0xFFFFFFFFFFFFFFFE becomes -2.
      return OwnedValue::i64_value(static_cast<int64_t>(*value));
    }
    case ValueType::F64: {
      auto value = lift(cursor.read_u64_le());
      if (!value.ok()) return value.error();
      return OwnedValue::f64_value(u64_to_f64(*value));
    }
    case ValueType::DateTime: {
      auto value = lift(cursor.read_u64_le());
      if (!value.ok()) return value.error();
      // Version 1 counts microseconds; the product wraps as unsigned, never overflowing signed.
      const uint64_t nanos = store_version == 1 ? *value * 1000u : *value;
      return OwnedValue::date_value(DateTime{static_cast<int64_t>(nanos)});
    }
    case ValueType::Bytes: {
      auto length = lift(cursor.read_vint_u64());
      if (!length.ok()) return length.error();
      // A length beyond the remaining bytes is an error here, unlike the prefixed text above,
      // which keeps what remains.
      auto bytes = lift(cursor.read_bytes(*length));
      if (!bytes.ok()) return bytes.error();
      return OwnedValue::bytes_value(std::vector<uint8_t>(bytes->begin(), bytes->end()));
    }
    case ValueType::IpAddr: {
      auto bytes = lift(cursor.read_bytes(16));
      if (!bytes.ok()) return bytes.error();
      std::array<uint8_t, 16> ip{};
      std::copy(bytes->begin(), bytes->end(), ip.begin());
      return OwnedValue::ip_value(ip);
    }
    case ValueType::Bool: {
      auto byte = lift(cursor.read_u8());
      if (!byte.ok()) return byte.error();
      // Only 0 and 1 are accepted; reading any other byte as true would hide damaged data.
      if (*byte > 1) return corrupted(IoErrorKind::InvalidData, kInvalidBoolText);
      return OwnedValue::bool_value(*byte == 1);
    }
    case ValueType::PreTokStr: {
      auto value = lift(binary_read_pre_tokenized_string(cursor));
      if (!value.ok()) return value.error();
      return OwnedValue::pre_tok_value(std::move(value).value());
    }
    // The depth is not handed over, so nesting inside the JSON text is not counted by this
    // function.
    case ValueType::JSONObject: return read_json_object(cursor);
    case ValueType::Array: {
      // Bounds the recursion. The outermost container arrives with depth 0 and the 128th with 127,
      // so the 129th arrives with 128 and is refused before its count is read.
      if (depth >= kMaxValueNesting) return corrupted(IoErrorKind::InvalidData, kNestingTooDeepText);
      auto count = lift(cursor.read_vint_u64());
      if (!count.ok()) return count.error();
      std::vector<OwnedValue> items;
      // Every element takes at least its code byte, so the bytes left bound what can come.
      items.reserve(std::min<uint64_t>(*count, cursor.remaining()));
      // The loop trusts the count only as far as the bytes go: with too large a count, reading the
      // next type code fails at the end of the data.
      for (uint64_t i = 0; i < *count; ++i) {
        auto item = read_typed_value(cursor, store_version, depth + 1);
        if (!item.ok()) return item.error();
        items.push_back(std::move(item).value());
      }
      return OwnedValue::array(std::move(items));
    }
    case ValueType::Object: {
      if (depth >= kMaxValueNesting) return corrupted(IoErrorKind::InvalidData, kNestingTooDeepText);
      // Counts keys and values separately, so an object with two entries stores 4.
      auto count = lift(cursor.read_vint_u64());
      if (!count.ok()) return count.error();
      std::vector<OwnedEntry> entries;
      // A key takes at least two bytes and its value one.
      entries.reserve(std::min<uint64_t>(*count / 2, cursor.remaining() / 3));
      // Each round reads a key and its value, hence the step of two and the halved count in the
      // reservation above.
      for (uint64_t read = 0; read < *count; read += 2) {
        auto key_type = binary_read_value_type(cursor);
        if (!key_type.ok()) return key_type.error();
        // A key carries a type code like any other value, but only String is allowed. The payload
        // of another type is not read.
        if (*key_type != ValueType::String) return DeserializeError::type_mismatch(ValueType::String, *key_type);
        auto key = lift(read_vint_prefixed_text(cursor));
        if (!key.ok()) return key.error();
        // An odd count leaves the last key without a value. With a count of 1, the first key is
        // read, then 0 + 1 equals the count and the object is refused.
        if (read + 1 == *count) return DeserializeError::custom(kObjectKeyWithoutValueText);
        auto value = read_typed_value(cursor, store_version, depth + 1);
        if (!value.ok()) return value.error();
        entries.push_back(OwnedEntry{std::move(key).value(), std::move(value).value()});
      }
      return OwnedValue::object(std::move(entries));
    }
  }
  // Reached only by an enum value that none of the cases names.
  return corrupted(IoErrorKind::InvalidData, kNoFieldTypeText + std::to_string(static_cast<int>(type)));
}

}  // namespace

// Maps the stored code to the type and leaves the cursor at the payload. An unknown code is an
// error that names its number, because without a known type the length of the payload is unknown
// too and the values after it could not be found.
DeserializeResult<ValueType> binary_read_value_type(ByteReader& cursor) {
  auto code = lift(cursor.read_u8());
  if (!code.ok()) return code.error();
  switch (*code) {
    case kValueCodeString: return ValueType::String;
    case kValueCodeU64: return ValueType::U64;
    case kValueCodeI64: return ValueType::I64;
    case kValueCodeFacet: return ValueType::Facet;
    case kValueCodeBytes: return ValueType::Bytes;
    case kValueCodeDateTime: return ValueType::DateTime;
    case kValueCodeF64: return ValueType::F64;
    // This code only announces a second byte that names the real type, so the cursor advances by
    // two here.
    case kValueCodeExtended: {
      auto extension = lift(cursor.read_u8());
      if (!extension.ok()) return extension.error();
      if (*extension != kExtendedCodePreTokStr) {
        return corrupted(IoErrorKind::InvalidData, kNoExtendedFieldTypeText + std::to_string(*extension));
      }
      return ValueType::PreTokStr;
    }
    case kValueCodeJsonObject: return ValueType::JSONObject;
    case kValueCodeBool: return ValueType::Bool;
    case kValueCodeIpAddr: return ValueType::IpAddr;
    case kValueCodeNull: return ValueType::Null;
    case kValueCodeArray: return ValueType::Array;
    case kValueCodeObject: return ValueType::Object;
    default: return corrupted(IoErrorKind::InvalidData, kNoFieldTypeText + std::to_string(*code));
  }
}

// Starts at depth 0, so the value passed in counts as the outermost level.
DeserializeResult<OwnedValue> binary_read_value(ByteReader& cursor, ValueType type, uint32_t store_version) {
  return read_value(cursor, type, store_version, 0);
}

DeserializeResult<PackedDocument> binary_document_deserialize(ByteReader& cursor, uint64_t value_count,
                                                              uint32_t store_version) {
  PackedDocument document;
  // Packed, a document's text takes what it took stored, so its bytes are a good first size; each
  // value takes at least five of them (field and type), which bounds the entries.
  document.node_buffer.reserve(cursor.remaining());
  document.entries.reserve(std::min<uint64_t>(value_count, cursor.remaining() / 5));
  // Entries are appended in stored order, and a field may occur more than once; the first entry of
  // a field is therefore its first stored value.
  for (uint64_t i = 0; i < value_count; ++i) {
    auto field = lift(cursor.read_u32_le());
    if (!field.ok()) return field.error();
    auto type = binary_read_value_type(cursor);
    if (!type.ok()) return type.error();
    // Skips the intermediate OwnedValue. The view below points into the cursor's bytes and is used
    // only until the leaf is written.
    if (*type == ValueType::String) {
      // Text, the common value, goes from the stored bytes straight into the node buffer.
      auto text = lift(read_vint_prefixed_text_view(cursor));
      if (!text.ok()) return text.error();
      // Checked before the cast to 16 bits, which would turn field 65536 into field 0. As it comes
      // after the payload is read, a damaged payload is reported ahead of a field id that is too
      // large.
      if (*field > kMaxStoredFieldId) return DeserializeError::custom(kFieldIdTooLargeText);
      ValueView view;
      view.leaf = LeafKind::String;
      view.text = *text;
      auto ref = lift(packed_document_write_leaf_value(document, view));
      if (!ref.ok()) return ref.error();
      document.entries.push_back(PackedEntry{static_cast<uint16_t>(*field), ref->node_type, ref->address});
      continue;
    }
    auto value = binary_read_value(cursor, *type, store_version);
    if (!value.ok()) return value.error();
    if (*field > kMaxStoredFieldId) return DeserializeError::custom(kFieldIdTooLargeText);
    // Packing can fail as well, since the document applies its own checks to the value; that error
    // goes through lift like a read error.
    auto ref = lift(packed_document_add_value(document, *value));
    if (!ref.ok()) return ref.error();
    document.entries.push_back(PackedEntry{static_cast<uint16_t>(*field), ref->node_type, ref->address});
  }
  return document;
}

}  // namespace trovex
