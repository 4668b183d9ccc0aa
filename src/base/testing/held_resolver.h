// A name server stand-in for tests: while it lives, look-ups of names that end in ".held.test"
// wait until release() (or the stand-in's end) and then answer 127.0.0.1; every other name goes to
// the system's resolver. Counts the held questions. Its end waits (up to 20 s) for every look-up it
// held to finish, so no thread calls it after it is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lumenark::testing {

inline constexpr char kHeldSuffix[] = ".held.test";

class HeldResolver {
 public:
  HeldResolver();
  ~HeldResolver();
  HeldResolver(const HeldResolver&) = delete;
  HeldResolver& operator=(const HeldResolver&) = delete;

  void release();
  int asked() const { return asked_.load(); }

 private:
  std::atomic<int> asked_{0};
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;  // guarded by mutex_
};

}  // namespace lumenark::testing
