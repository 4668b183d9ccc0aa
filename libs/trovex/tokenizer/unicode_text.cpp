#include "trovex/tokenizer/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <bitset>
#include <cstring>

namespace trovex {
namespace {

// Code points below this get their word property and lower-case mapping from tables built once;
// the rest ask ICU each time.
constexpr char32_t kWordTableSize = 0x10000;
constexpr char32_t kLowerTableSize = 0x3000;

bool icu_is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

const std::bitset<kWordTableSize>& word_table() {
  static const auto* table = [] {
    auto* bits = new std::bitset<kWordTableSize>();
    for (char32_t c = 0; c < kWordTableSize; ++c) {
      if (c < 0x80) {
        (*bits)[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      } else if (c < 0xD800 || c > 0xDFFF) {
        (*bits)[c] = icu_is_alphanumeric(c);
      }
    }
    return bits;
  }();
  return *table;
}

// The full lower-case mapping of one code point, through ICU's string API in the root locale
// (the per-character u_tolower is the simple mapping and misses U+0130).
void icu_append_lowercase(std::string& out, char32_t c) {
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || lowered_length > 8) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 code = 0;
    U16_NEXT(lowered, i, lowered_length, code);
    append_utf8(out, static_cast<char32_t>(code));
  }
}

struct LoweredChar {
  uint8_t length = 0;
  char bytes[7] = {};
};

const std::array<LoweredChar, kLowerTableSize>& lower_table() {
  static const auto* table = [] {
    auto* entries = new std::array<LoweredChar, kLowerTableSize>();
    std::string scratch;
    for (char32_t c = 0; c < kLowerTableSize; ++c) {
      scratch.clear();
      icu_append_lowercase(scratch, c);
      if (scratch.size() > sizeof(LoweredChar::bytes)) continue;  // never for these code points
      (*entries)[c].length = static_cast<uint8_t>(scratch.size());
      std::memcpy((*entries)[c].bytes, scratch.data(), scratch.size());
    }
    return entries;
  }();
  return *table;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

}  // namespace

bool is_alphanumeric(char32_t c) {
  if (c < kWordTableSize) return word_table()[c];
  return c <= 0x10FFFF && icu_is_alphanumeric(c);
}

void append_lowercase(std::string& out, char32_t c) {
  if (c < kLowerTableSize) {
    const LoweredChar& entry = lower_table()[c];
    if (entry.length > 0) {
      out.append(entry.bytes, entry.length);
      return;
    }
  }
  icu_append_lowercase(out, c);
}

bool is_ascii(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & kHighBits) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<uint8_t>(text[i]) >= 0x80) return false;
  }
  return true;
}

void ascii_lowercase_in_place(std::string& text) {
  // For bytes below 0x80 the two additions cannot carry into the next byte; bit 7 of each sum
  // tells whether the byte is at least 'A' and whether it is above 'Z'.
  const auto lower_word = [](uint64_t word) {
    const uint64_t at_least_a = word + 0x3F3F3F3F3F3F3F3FULL;  // 0x80 - 'A'
    const uint64_t above_z = word + 0x2525252525252525ULL;     // 0x7F - 'Z'
    const uint64_t upper = at_least_a & ~above_z & kHighBits;
    return word | (upper >> 2);
  };
  char* data = text.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    word = lower_word(word);
    std::memcpy(data + i, &word, 8);
  }
  for (; i < text.size(); ++i) {
    if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] | 0x20);
  }
}

}  // namespace trovex
