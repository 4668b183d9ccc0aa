// Change callbacks of the meta-file watcher. WatchEventRouter keeps weak references to the
// registered callbacks; a WatchRegistration holds the only strong one, so dropping it ends the
// registration. broadcast() calls the live callbacks in order on a short-lived "watch-callbacks"
// thread and answers a FutureResult to wait on. Any thread may subscribe or broadcast; the
// router's lock is never held while callbacks run, so callbacks may (un)register themselves.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "trovex-common/result.h"

namespace trovex {

// Called after "meta.json" changed; must be safe to call from any thread.
using MetaChangeCallback = std::function<void()>;

inline constexpr const char* kCallbackPanickedText = "One of the callback panicked.";

class WatchRegistration {
 public:
  WatchRegistration() = default;
  WatchRegistration(WatchRegistration&&) noexcept = default;
  WatchRegistration& operator=(WatchRegistration&&) noexcept = default;
  WatchRegistration(const WatchRegistration&) = delete;
  WatchRegistration& operator=(const WatchRegistration&) = delete;

 private:
  friend class WatchEventRouter;
  explicit WatchRegistration(std::shared_ptr<const MetaChangeCallback> holder) : holder_(std::move(holder)) {}
  std::shared_ptr<const MetaChangeCallback> holder_;
};

// The outcome of one broadcast: success once every callback has returned; SystemError
// "One of the callback panicked." when one threw or the callback thread could not start.
class FutureResult {
 public:
  explicit FutureResult(std::future<void> future) : future_(std::move(future)) {}
  FutureResult(FutureResult&&) noexcept = default;
  FutureResult& operator=(FutureResult&&) noexcept = default;

  // Blocks until the broadcast is over. REQUIRES: called once.
  Status wait();

 private:
  std::future<void> future_;
};

class WatchEventRouter {
 public:
  WatchEventRouter() = default;
  WatchEventRouter(const WatchEventRouter&) = delete;
  WatchEventRouter& operator=(const WatchEventRouter&) = delete;

  WatchRegistration subscribe(MetaChangeCallback callback);
  FutureResult broadcast();

 private:
  std::shared_mutex lock_;
  std::vector<std::weak_ptr<const MetaChangeCallback>> callbacks_;  // guarded by lock_
};

inline WatchRegistration watch_callbacks_subscribe(WatchEventRouter& router, MetaChangeCallback callback) {
  return router.subscribe(std::move(callback));
}
inline FutureResult watch_callbacks_broadcast(WatchEventRouter& router) { return router.broadcast(); }

// Names the calling thread; Linux keeps the first 15 bytes.
void set_current_thread_name(const char* name);

}  // namespace trovex
