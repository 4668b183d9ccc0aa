// UTF-8 decoding, encoding and validation, shared by every reader of engine text. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trovex {

// The code point starting at text[i] and its byte length. A byte that starts no well-formed
// sequence decodes as U+FFFD of length 1, so damaged text still advances and stays in bounds.
// REQUIRES: i < text.size().
struct DecodedChar {
  char32_t code_point;
  size_t length;
};
DecodedChar decode_utf8_at(std::string_view text, size_t i);

void append_utf8(std::string& out, char32_t code_point);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);
// `text` without White_Space code points at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);

}  // namespace trovex
