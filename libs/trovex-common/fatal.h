// Fatal stops for the engine's own programming errors (out-of-range slices, broken invariants).
// Bytes that come from a file never reach these: file readers use the checked forms that return
// an EngineError. The message goes to stderr before the process aborts, so death tests can match it.
#pragma once

#include <string_view>

namespace trovex {

[[noreturn]] void fatal(std::string_view message);

}  // namespace trovex
