// The cast service's managed state: the running service, if any, and the operator's remote-control
// PIN. Start-up registers one with both absent; the cast commands reach it through the shell.
// Any thread; each field is guarded by the mutex beside it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumenark::cast {

struct RunningCast;  // the running service (the cast server module)

struct CastServer {
  std::mutex running_mu;
  std::shared_ptr<RunningCast> running;  // guarded by running_mu; null while the service is stopped

  std::mutex pin_mu;
  std::optional<std::string> pin;  // guarded by pin_mu; absent until the operator sets one
};

}  // namespace lumenark::cast
