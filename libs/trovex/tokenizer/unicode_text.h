// Character data the tokenizers need, per code point, from ICU: whether a character belongs to a
// word (Alphabetic or a number category) and its full, context-free lower-case mapping. Tables
// are built once per process; every function is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trovex-common/utf8.h"

namespace trovex {

// ASCII letter or digit, Unicode Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t code_point);

// Appends the lower-case mapping of one code point (one to three code points) as UTF-8. Each
// character is mapped on its own, so no context rule (final sigma) and no language tailoring
// applies: U+03A3 gives U+03C3, U+0130 gives "i" followed by U+0307.
void append_lowercase(std::string& out, char32_t code_point);

// True when every byte is below 0x80; checks eight bytes at a time.
bool is_ascii(std::string_view text);
// Lowers A-Z in place, eight bytes at a time. REQUIRES: is_ascii(text).
void ascii_lowercase_in_place(std::string& text);

}  // namespace trovex
