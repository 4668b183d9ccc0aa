// UTF-8 checks for the index folder's text files: strict validation (meta.json, the watcher's
// lines) and the lenient decoding that replaces each invalid sequence with U+FFFD (.managed.json).
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace trovex {

bool is_valid_utf8(std::string_view bytes);
// Each maximal invalid sequence becomes U+FFFD (EF BF BD).
std::string utf8_lossy(std::string_view bytes);

}  // namespace trovex
