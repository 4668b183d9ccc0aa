#include "cast/refusal_log.h"

#include <string>
#include <utility>

#include "cast/cast_log.h"

namespace lumenark::cast {

RefusalLog::RefusalLog(const std::string& what, Clock::duration quiet)
    : RefusalLog(Lines{[what](const std::string& limits) {
                         return "Wireless Cast is at its limit of " + what + " (" + limits +
                                "); further ones are refused with 503";
                       },
                       [what](std::size_t count) {
                         return "Wireless Cast takes " + what + " again after refusing " + std::to_string(count);
                       }},
                 quiet) {}

RefusalLog::RefusalLog(Lines lines, Clock::duration quiet) : lines_(std::move(lines)), quiet_(quiet) {}

void RefusalLog::refused(const std::string& detail, Clock::time_point now) {
  std::size_t ended = 0;
  {
    std::lock_guard lock(mutex_);
    if (refusing_ && now - last_ >= quiet_) {
      ended = std::exchange(count_, 0);
      refusing_ = false;
    }
    ++count_;
    last_ = now;
    if (refusing_) return;
    refusing_ = true;
  }
  if (ended > 0) cast_log(LogLevel::kWarn, lines_.ends(ended));
  cast_log(LogLevel::kWarn, lines_.begins(detail));
}

void RefusalLog::admitted(Clock::time_point now) {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    if (!refusing_ || now - last_ < quiet_) return;
    refusing_ = false;
    count = std::exchange(count_, 0);
  }
  cast_log(LogLevel::kWarn, lines_.ends(count));
}

}  // namespace lumenark::cast
