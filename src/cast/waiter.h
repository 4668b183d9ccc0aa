// The one-shot wake-up of a request that waits for the console (a media item, a library answer, a
// live-picture lookup place).
#pragma once

#include <optional>
#include <string>

namespace lumenark::cast {

// fire() may be called from any thread and takes effect once; the waiting request runs on its
// connection's strand. `answer` is the console's text, where there is one.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void fire(std::optional<std::string> answer) = 0;
};

}  // namespace lumenark::cast
