// Version: the version record every index file's footer carries, and the engine's own version.
// Plain values; any thread.
#pragma once

#include <cstdint>

namespace trovex {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

// The engine's version, written into footers and compared by the format check: 0.25.0, format 7.
const Version& engine_version();

}  // namespace trovex
