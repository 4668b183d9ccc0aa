// One log line when a run of refusals (or failures) of one kind begins and one, with their count,
// once the run is over: a run ends only after a quiet time (10 s in the program) without one of its
// kind, so a flood, however it comes and goes and whatever is let in meanwhile, writes two lines
// and cannot roll the log file away. Each kind keeps its own run. Any thread; a line is written
// after the lock is let go.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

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
  // Refusals of `what` ("viewer sessions") at a limit, answered 503.
  explicit RefusalLog(const std::string& what, Clock::duration quiet = std::chrono::seconds(10));
  RefusalLog(Lines lines, Clock::duration quiet);
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // One more refusal; the first of a run logs `detail`. One after a quiet time ends the run
  // before it and begins a new one.
  void refused(const std::string& detail, Clock::time_point now = Clock::now());
  // Ends a run that has been quiet for its time, logging its count; otherwise nothing. Any event
  // of the kind may look (an admission does).
  void admitted(Clock::time_point now = Clock::now());

 private:
  const Lines lines_;
  const Clock::duration quiet_;
  std::mutex mutex_;
  bool refusing_ = false;     // guarded by mutex_
  std::size_t count_ = 0;     // guarded by mutex_
  Clock::time_point last_{};  // guarded by mutex_; the run's latest refusal
};

}  // namespace lumenark::cast
