// One log line when refusals of one kind begin and one, with their count, when the run of them ends,
// however many come in between: a flood of refused viewers cannot roll the log file away. Any
// thread; the line is written after the lock is let go.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace lumenark::cast {

class RefusalLog {
 public:
  // `what` names what is refused ("viewer sessions"); `limits` says the limit in force.
  explicit RefusalLog(std::string what) : what_(std::move(what)) {}
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // One more refusal; the first of a run logs `limits`, the limit text.
  void refused(const std::string& limits);
  // One of the kind was let in: a run of refusals in progress ends and logs its count.
  void admitted();

 private:
  const std::string what_;
  std::mutex mutex_;
  bool refusing_ = false;  // guarded by mutex_
  std::size_t count_ = 0;  // guarded by mutex_
};

}  // namespace lumenark::cast
