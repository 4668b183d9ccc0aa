// UTF-8 checks and clean-ups for text that outside programs hand us, by the application's one reader
// (base/utf8.h). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumenark::deck {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` when it is valid UTF-8, otherwise empty text.
std::string utf8_or_empty(std::string bytes);

// `bytes` with every ill-formed byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// `text` without Unicode White_Space at either end; ill-formed bytes are content and stay.
std::string trim_white_space(std::string_view text);

}  // namespace lumenark::deck
