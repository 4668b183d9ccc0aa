// One log line when a run of refusals (or failures) of one kind begins and one, with their count,
// once the run is over: a run ends only after a quiet time (10 s in the program) without one of its
// kind, so a flood, however it comes and goes and whatever is let in meanwhile, writes two lines
// and cannot roll the log file away. Each kind keeps its own run. With timers the closing line is
// written when the quiet time is up (one timer a run, not one a refusal); without, at the next look.
// Any thread; a line is written after the lock is let go.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace lumenark::shell {
class App;
}

namespace lumenark::cast {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  // What the two lines say: the first gets the detail of the run's first refusal (the limit in
  // force, or why it failed), the last the run's count.
  struct Lines {
    std::function<std::string(const std::string& detail)> begins;
    std::function<std::string(std::size_t count)> ends;
  };
  // Where the closing line's timer runs; asked when a run begins, nullptr for none.
  using Timers = std::function<boost::asio::io_context*()>;
  // Refusals of `what` ("viewer sessions") at a limit, answered 503.
  explicit RefusalLog(const std::string& what, Clock::duration quiet = std::chrono::seconds(10), Timers timers = {});
  RefusalLog(Lines lines, Clock::duration quiet, Timers timers = {});
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // One more refusal; the first of a run logs `detail`. One after a quiet time ends the run
  // before it and begins a new one.
  void refused(const std::string& detail, Clock::time_point now = Clock::now());
  // Ends a run that has been quiet for its time, logging its count; otherwise nothing. Any event
  // of the kind may look (an admission does).
  void admitted(Clock::time_point now = Clock::now());

 private:
  // What the timer's wait keeps alive: the run outlasts the log (a stopped server) until its line.
  struct Run {
    Lines lines;
    Clock::duration quiet;
    std::mutex mutex;
    bool refusing = false;                       // guarded by mutex
    std::size_t count = 0;                       // guarded by mutex
    Clock::time_point last{};                    // guarded by mutex; the run's latest refusal
    std::optional<boost::asio::steady_timer> timer;  // guarded by mutex; made when first needed
    bool timer_armed = false;                    // guarded by mutex
  };
  // Waits until the run has been quiet for its time, then ends it, or waits again. REQUIRES: the
  // run's mutex held and its timer made.
  static void arm(const std::shared_ptr<Run>& run);
  // The count of the run ended at `now`, if it was quiet for its time; 0 otherwise.
  static std::size_t end_if_quiet(Run& run, Clock::time_point now);  // REQUIRES: the run's mutex held

  const Timers timers_;
  const std::shared_ptr<Run> run_;
};

// The timers of the program's async runtime, none without an app.
boost::asio::io_context* app_timers(shell::App* app);

}  // namespace lumenark::cast
