/*
 * Turns segment ids from text into 16 bytes and back, and derives file names from them. Parsing
 * picks a form by length alone, then strips hyphens, braces or the urn prefix until 32 digits are
 * left for from_digits, the one place here that builds an id. Output starts from uuid_string, so
 * the short form, debug text and file names agree and stay lower case whatever form was parsed.
 */
#include "trovex/index/segment_id.h"

namespace trovex {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kSimpleLength = 32;
constexpr size_t kHyphenatedLength = 36;
constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Indexes within the 36-character text, counting the earlier hyphens: 8, then 8 + 1 + 4 = 13. They
// must ascend, since parse_hyphenated walks them with one cursor.
constexpr size_t kHyphenPositions[] = {8, 13, 18, 23};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` holds the 32 characters that must all be hex digits.
DirResult<SegmentId, std::string> from_digits(std::string_view digits) {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < kSimpleLength; ++i) {
    const int value = hex_value(digits[i]);
    if (value < 0) return std::string("invalid character: expected a hexadecimal digit, found `") + digits[i] + "`";
    // The even digit fills the high half: for `a3`, 10 << 4 gives 0xA0 and OR-ing 3 gives 0xA3.
    bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] | (value << (i % 2 == 0 ? 4 : 0)));
  }
  return SegmentId(bytes);
}

// `start` only shifts the position in the error so that it counts from the caller's whole string:
// a bad first hyphen in the braced form is reported at 1 + 8 = 9.
DirResult<SegmentId, std::string> parse_hyphenated(std::string_view text, size_t start) {
  std::string digits;
  digits.reserve(kSimpleLength);
  size_t next_hyphen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound keeps the lookup inside the array after the fourth hyphen. A hyphen anywhere else
    // joins the digits and is refused by from_digits.
    if (next_hyphen < 4 && i == kHyphenPositions[next_hyphen]) {
      if (text[i] != '-') {
        return std::string("invalid group: expected `-` at position ") + std::to_string(start + i) + ", found `" +
               text[i] + "`";
      }
      ++next_hyphen;
      continue;
    }
    digits += text[i];
  }
  return from_digits(digits);
}

}  // namespace

DirResult<SegmentId, std::string> SegmentId::parse(std::string_view text) {
  switch (text.size()) {
    case kSimpleLength:
      return from_digits(text);
    case kHyphenatedLength:
      return parse_hyphenated(text, 0);
    case kHyphenatedLength + 2:
      if (text.front() == '{' && text.back() == '}') return parse_hyphenated(text.substr(1, kHyphenatedLength), 1);
      break;
    case kHyphenatedLength + kUrnPrefix.size():
      if (text.substr(0, kUrnPrefix.size()) == kUrnPrefix) {
        return parse_hyphenated(text.substr(kUrnPrefix.size()), kUrnPrefix.size());
      }
      break;
    default:
      return "invalid length: expected 32, 36, 38 or 45 characters for a UUID, found " + std::to_string(text.size());
  }
  return std::string("invalid UUID: expected the braced or urn:uuid: form for this length");
}

std::string SegmentId::uuid_string() const {
  std::string text;
  text.reserve(kSimpleLength);
  for (uint8_t byte : bytes_) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xF];
  }
  return text;
}

std::string SegmentId::debug() const { return "Seg(" + segment_id_short(*this) + ")"; }

std::string segment_id_short(const SegmentId& id) { return id.uuid_string().substr(0, 8); }

std::string segment_file_name(const SegmentId& id, SegmentFileKind kind, uint64_t delete_opstamp) {
  std::string name = id.uuid_string();
  switch (kind) {
    case SegmentFileKind::Postings: return name + ".idx";
    case SegmentFileKind::Positions: return name + ".pos";
    case SegmentFileKind::FastFields: return name + ".fast";
    case SegmentFileKind::FieldNorms: return name + ".fieldnorm";
    case SegmentFileKind::Terms: return name + ".term";
    case SegmentFileKind::Store: return name + ".store";
    case SegmentFileKind::TempStore: return name + ".store.temp";
    case SegmentFileKind::Delete: return name + "." + std::to_string(delete_opstamp) + ".del";
  }
  return name;
}

}  // namespace trovex
