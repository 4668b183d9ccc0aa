/*
 * Passes cast messages to the application log under one fixed target, choosing the call by level.
 */
#include "cast/cast_log.h"

#include "shell/plugins/log/log.h"

namespace lumenark::cast {

void cast_log(LogLevel level, std::string_view message) {
  constexpr std::string_view kTarget = "lumenark::cast";
  switch (level) {
    case LogLevel::kError: log::error(kTarget, message); break;
    case LogLevel::kWarn: log::warn(kTarget, message); break;
    case LogLevel::kInfo: log::info(kTarget, message); break;
    case LogLevel::kDebug:
    // A message given kNone is passed on as debug, not dropped.
    case LogLevel::kNone: log::debug(kTarget, message); break;
  }
}

}  // namespace lumenark::cast
