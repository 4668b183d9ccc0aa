/*
 * Holds one constant version record that callers share by reference.
 */
#include "trovex-common/version.h"

namespace trovex {

const Version& engine_version() {
  static const Version version{0, 25, 0, 7};
  return version;
}

}  // namespace trovex
