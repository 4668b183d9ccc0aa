#include "cast/refusal_log.h"

#include <string>
#include <utility>

#include "cast/cast_log.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace lumenark::cast {

RefusalLog::RefusalLog(const std::string& what, Clock::duration quiet, Timers timers)
    : RefusalLog(Lines{[what](const std::string& limits) {
                         return "Wireless Cast is at its limit of " + what + " (" + limits +
                                "); further ones are refused with 503";
                       },
                       [what](std::size_t count) {
                         return "Wireless Cast takes " + what + " again after refusing " + std::to_string(count);
                       }},
                 quiet, std::move(timers)) {}

RefusalLog::RefusalLog(Lines lines, Clock::duration quiet, Timers timers)
    : timers_(std::move(timers)), run_(std::make_shared<Run>()) {
  run_->lines = std::move(lines);
  run_->quiet = quiet;
}

std::size_t RefusalLog::end_if_quiet(Run& run, Clock::time_point now) {
  if (!run.refusing || now - run.last < run.quiet) return 0;
  run.refusing = false;
  return std::exchange(run.count, 0);
}

void RefusalLog::arm(const std::shared_ptr<Run>& run) {
  run->timer_armed = true;
  run->timer->expires_at(run->last + run->quiet);
  run->timer->async_wait([run](boost::system::error_code ec) {
    if (ec) return;
    std::size_t ended = 0;
    {
      std::lock_guard lock(run->mutex);
      run->timer_armed = false;
      ended = end_if_quiet(*run, Clock::now());
      // Refused again meanwhile: the quiet time counts from the latest.
      if (ended == 0 && run->refusing) arm(run);
    }
    if (ended > 0) cast_log(LogLevel::kWarn, run->lines.ends(ended));
  });
}

void RefusalLog::refused(const std::string& detail, Clock::time_point now) {
  std::size_t ended = 0;
  bool began = false;
  {
    std::lock_guard lock(run_->mutex);
    ended = end_if_quiet(*run_, now);
    ++run_->count;
    run_->last = now;
    if (!run_->refusing) {
      run_->refusing = began = true;
      if (!run_->timer && timers_) {
        if (boost::asio::io_context* io = timers_()) run_->timer.emplace(*io);
      }
    }
    if (run_->timer && !run_->timer_armed) arm(run_);
  }
  if (ended > 0) cast_log(LogLevel::kWarn, run_->lines.ends(ended));
  if (began) cast_log(LogLevel::kWarn, run_->lines.begins(detail));
}

void RefusalLog::admitted(Clock::time_point now) {
  std::size_t count = 0;
  {
    std::lock_guard lock(run_->mutex);
    count = end_if_quiet(*run_, now);
  }
  if (count > 0) cast_log(LogLevel::kWarn, run_->lines.ends(count));
}

boost::asio::io_context* app_timers(shell::App* app) { return app ? &app->runtime().io() : nullptr; }

}  // namespace lumenark::cast
