#include "trovex/directory/watch_event_router.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "trovex-common/engine_log.h"

namespace trovex {

void set_current_thread_name(const char* name) {
  char short_name[16] = {};
  std::strncpy(short_name, name, sizeof short_name - 1);
  pthread_setname_np(pthread_self(), short_name);
}

Status FutureResult::wait() {
  try {
    future_.get();
    return {};
  } catch (const std::exception&) {  // broken promise: the sender went without a value
    return EngineError::system_error(kCallbackPanickedText);
  }
}

WatchRegistration WatchEventRouter::subscribe(MetaChangeCallback callback) {
  auto holder = std::make_shared<const MetaChangeCallback>(std::move(callback));
  std::unique_lock lock(lock_);
  callbacks_.push_back(holder);
  return WatchRegistration(std::move(holder));
}

FutureResult WatchEventRouter::broadcast() {
  std::vector<std::shared_ptr<const MetaChangeCallback>> live;
  {
    std::unique_lock lock(lock_);
    size_t i = 0;
    while (i < callbacks_.size()) {
      if (auto callback = callbacks_[i].lock()) {
        live.push_back(std::move(callback));
        ++i;
      } else {
        // Swap-remove: cheap, and the order of callbacks is not promised.
        callbacks_[i] = std::move(callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  auto promise = std::make_shared<std::promise<void>>();
  FutureResult result(promise->get_future());
  if (live.empty()) {
    promise->set_value();
    return result;
  }
  try {
    std::thread([promise = std::move(promise), live = std::move(live)]() mutable {
      set_current_thread_name("watch-callbacks");
      try {
        for (auto& callback : live) {
          (*callback)();
          callback.reset();
        }
      } catch (...) {
        // A throwing callback ends this pass. Let go of the callbacks before the waiter hears of
        // it, so a registration dropped after the wait is really gone.
        live.clear();
        promise.reset();
        return;
      }
      promise->set_value();
    }).detach();
  } catch (const std::system_error& error) {
    engine_log(LogLevel::Error, "trovex::directory::watch_event_router",
               std::string("Failed to spawn thread to call watch callbacks. Cause: ") +
                   IoError::from_errno(error.code().value()).debug());
  }
  return result;
}

}  // namespace trovex
