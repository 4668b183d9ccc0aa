/*
 * Flushes stderr before abort(), which need not flush open streams, so the message gets out.
 */
#include "trovex-common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace trovex {

void fatal(std::string_view message) {
  std::fprintf(stderr, "trovex: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace trovex
