// The cast module's log lines. Messages never carry PINs, request targets or query strings.
#pragma once

#include <string_view>

namespace lumenark::cast {

enum class LogLevel { kNone = 0, kError, kWarn, kInfo, kDebug };

void cast_log(LogLevel level, std::string_view message);

}  // namespace lumenark::cast
