/*
 * Reads records, scalars and variant names out of a parsed JSON tree and words the errors for what
 * does not fit. The record reader only matches keys or positions to field indexes and hands each
 * value to the caller's callback, which usually applies one of the scalar readers. The first
 * failure ends the read, so the order of the checks decides which error a caller sees. Errors
 * carry the end position of the value or key they are about.
 */
#include "trovex-common/json/json_record.h"

#include <limits>
#include <vector>

namespace trovex {

std::string json_invalid_type_text(const JsonValue& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

std::string json_invalid_value_text(const JsonValue& found, std::string_view expected) {
  return "invalid value: " + found.describe() + ", expected " + std::string(expected);
}

std::string json_invalid_length_text(uint64_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string json_missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string json_duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string json_unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.empty()) return text + "nothing";
  if (names.size() == 1) return text + "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  text += "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return text;
}

JsonError json_invalid_type(const JsonValue& found, std::string_view expected) {
  return JsonError::at(json_invalid_type_text(found, expected), found.end);
}

namespace {

std::string element_count_text(size_t count) { return std::to_string(count) + (count == 1 ? " element" : " elements"); }

}  // namespace

JsonStatus json_read_record(const JsonValue& value, const JsonRecordShape& shape, const JsonFieldReader& read_field) {
  const size_t field_count = shape.fields.size();
  if (value.kind == JsonKind::Object) {
    std::vector<bool> seen(field_count, false);
    for (const JsonMember& member : value.members) {
      // field_count is no valid index, so it stands for a key that matched no field.
      size_t index = field_count;
      for (size_t i = 0; i < field_count; ++i) {
        if (shape.fields[i].key == member.key) {
          index = i;
          break;
        }
      }
      if (index == field_count) continue;  // unknown keys are skipped, whatever they hold
      // The duplicate check comes before the value is read, so a repeated key is reported as such
      // even when its second value also has the wrong type.
      if (seen[index]) return JsonError::at(json_duplicate_field_text(member.key), member.key_end);
      seen[index] = true;
      TROVEX_JSON_RETURN_IF_ERROR(read_field(index, member.value));
    }
    // Missing fields are looked for only after the last member, so a bad value anywhere in the
    // object is reported first.
    for (size_t i = 0; i < field_count; ++i) {
      if (!seen[i] && shape.fields[i].required) {
        return JsonError::at(json_missing_field_text(shape.fields[i].key), value.end);
      }
    }
    return {};
  }
  if (value.kind == JsonKind::Array && shape.accepts_array) {
    const size_t given = value.items.size();
    // Elements are read before the length is judged: a wrong type in an array that is also too
    // short or too long is the error reported.
    for (size_t i = 0; i < field_count && i < given; ++i) {
      TROVEX_JSON_RETURN_IF_ERROR(read_field(i, value.items[i]));
    }
    // Fields past the end may be absent unless required_in_array. The reported length is the index
    // of the first required one, not the number given: with 2 elements, an optional third field
    // and a required fourth, the text says 3.
    for (size_t i = given; i < field_count; ++i) {
      if (shape.fields[i].required_in_array) {
        return JsonError::at(
            json_invalid_length_text(i, std::string(shape.expecting) + " with " + element_count_text(field_count)),
            value.end);
      }
    }
    if (given > field_count) {
      return JsonError::at(json_invalid_length_text(given, element_count_text(field_count) + " in sequence"),
                           value.end);
    }
    return {};
  }
  return json_invalid_type(value, shape.expecting);
}

JsonResult<bool> json_read_bool(const JsonValue& value) {
  if (value.kind != JsonKind::Bool) return json_invalid_type(value, "a boolean");
  return value.boolean;
}

JsonResult<std::string> json_read_string(const JsonValue& value) {
  if (value.kind != JsonKind::String) return json_invalid_type(value, "a string");
  return value.string;
}

JsonResult<uint64_t> json_read_u64(const JsonValue& value) {
  if (value.kind == JsonKind::Unsigned) return value.unsigned_value;
  // A negative integer has the right type but a value out of range, so -1 is an invalid value
  // while 1.5 or a string is an invalid type.
  if (value.kind == JsonKind::Signed) return JsonError::at(json_invalid_value_text(value, "u64"), value.end);
  return json_invalid_type(value, "u64");
}

JsonResult<size_t> json_read_variant_name(const JsonValue& value, std::span<const std::string_view> names) {
  // Names match exactly, including case. The position is passed in because the name may be a
  // string value or an object key, which end in different places.
  const auto find = [&](const std::string& name, JsonPosition at) -> JsonResult<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return JsonError::at(json_unknown_variant_text(name, names), at);
  };
  if (value.kind == JsonKind::String) return find(value.string, value.end);
  if (value.kind == JsonKind::Object) {
    if (value.members.size() != 1) {
      return JsonError::at(json_invalid_value_text(value, "map with a single key"), value.end);
    }
    const JsonMember& member = value.members.front();
    // The name is checked before its content, so an unknown name with bad content is reported as
    // an unknown variant.
    TROVEX_JSON_ASSIGN_OR_RETURN(const size_t index, find(member.key, member.key_end));
    const JsonValue& content = member.value;
    // Null and {} both mean that the variant carries nothing; an empty array does not count.
    const bool unit = content.is_null() || (content.kind == JsonKind::Object && content.members.empty());
    if (!unit) return json_invalid_type(content, "unit variant");
    return index;
  }
  return json_invalid_type(value, "string or map");
}

}  // namespace trovex
