#include "cast/refusal_log.h"

#include <string>
#include <utility>

#include "cast/cast_log.h"

namespace lumenark::cast {

void RefusalLog::refused(const std::string& limits) {
  {
    std::lock_guard lock(mutex_);
    ++count_;
    if (refusing_) return;
    refusing_ = true;
  }
  cast_log(LogLevel::kWarn, "Wireless Cast is at its limit of " + what_ + " (" + limits +
                                "); further ones are refused with 503");
}

void RefusalLog::admitted() {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    if (!refusing_) return;
    refusing_ = false;
    count = std::exchange(count_, 0);
  }
  cast_log(LogLevel::kWarn, "Wireless Cast takes " + what_ + " again after refusing " + std::to_string(count));
}

}  // namespace lumenark::cast
