#include "app/outputs/follow_up.h"

#include <system_error>
#include <thread>

#include "shell/plugins/log/log.h"

namespace lumenark::outputs {
namespace {

class ThreadFollowUps final : public FollowUps {
 public:
  void after(std::chrono::nanoseconds delay, std::function<void()> work) override {
    try {
      std::thread([delay, work = std::move(work)] {
        std::this_thread::sleep_for(delay);
        work();
      }).detach();
    } catch (const std::system_error& e) {
      // Out of threads: the window stays where it is, as if the operator had not re-placed it.
      log::warn("app_lib::outputs", std::string("could not start the settle thread: ") + e.what());
    }
  }
};

}  // namespace

FollowUps& thread_follow_ups() {
  static ThreadFollowUps instance;
  return instance;
}

}  // namespace lumenark::outputs
