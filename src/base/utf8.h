// Reading UTF-8 text that others hand us: the one code-point reader of the application, and what is
// built on it (validation, repair, counting, trimming Unicode White_Space). Pure functions; any thread.
//
// One reading for every caller: a sequence is well formed only as Unicode defines it (no overlong
// forms, no surrogates, nothing above U+10FFFF, every continuation byte 10xxxxxx). A byte that starts
// no well-formed sequence is read alone, as one ill-formed character: it advances the reader by one
// byte, it is never white space, and the trimmer keeps it as content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenark::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One character read from text.
struct Decoded {
  char32_t code_point = kReplacement;  // kReplacement when !valid
  std::size_t length_bytes = 1;        // 1 to 4; 1 for an ill-formed byte
  bool valid = false;
};

// The character starting at text[pos]. REQUIRES: pos < text.size().
Decoded decode_at(std::string_view text, std::size_t pos);

// True when every byte of `text` belongs to a well-formed sequence.
bool is_valid(std::string_view text);

// `text` with every ill-formed byte replaced by U+FFFD (one replacement per byte).
std::string to_valid(std::string_view text);

// The number of characters in `text`, an ill-formed byte counting as one.
std::size_t count_code_points(std::string_view text);

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` without White_Space characters at either end; ill-formed bytes are content and stay.
std::string trim_white_space(std::string_view text);

}  // namespace lumenark::utf8
