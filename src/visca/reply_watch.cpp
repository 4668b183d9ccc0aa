#include "visca/reply_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenark::visca {
namespace {

using Clock = std::chrono::steady_clock;

// Reads per ready socket and round: a camera that keeps sending cannot hold the watch from the rest.
constexpr int kReadsPerRound = 16;

struct Watch {
  std::mutex mutex;
  std::vector<ReplyWait> waits;  // guarded by mutex; appended by callers, removed by the thread only
  int wake[2] = {-1, -1};
  bool started = false;  // guarded by mutex
};

Watch& the_watch() {
  static Watch* watch = new Watch();  // lives to the process end, like its thread
  return *watch;
}

int ms_until(Clock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999) / 1000, 60000));
}

ReplySeen read_ready(int fd, bool tcp) {
  std::uint8_t reply[256];
  for (int i = 0; i < kReadsPerRound; ++i) {
    const ssize_t n = tcp ? ::recv(fd, reply, sizeof(reply), MSG_DONTWAIT)
                          : ::recvfrom(fd, reply, sizeof(reply), MSG_DONTWAIT, nullptr, nullptr);
    if (n < 0) {
      // Nothing (left): another wait on the same socket may have taken it.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReplySeen::kNone;
      return ReplySeen::kSilent;
    }
    if (n == 0) return ReplySeen::kEnded;
    if (std::find(reply, reply + n, std::uint8_t{0x90}) != reply + n) return ReplySeen::kAnswered;
  }
  return ReplySeen::kNone;
}

void run(Watch& watch) {
  std::vector<pollfd> fds;
  for (;;) {
    std::size_t polled = 0;
    int timeout_ms = -1;
    {
      std::lock_guard lock(watch.mutex);
      fds.assign(1, pollfd{watch.wake[0], POLLIN, 0});
      for (const ReplyWait& w : watch.waits) {
        fds.push_back(pollfd{w.fd, POLLIN, 0});
        const int ms = ms_until(w.until);
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
      }
      polled = watch.waits.size();
    }
    (void)::poll(fds.data(), fds.size(), timeout_ms);
    if (fds[0].revents != 0) {
      char drained[64];
      while (::read(watch.wake[0], drained, sizeof(drained)) > 0) {
      }
    }

    std::vector<std::pair<ReplyWait, ReplySeen>> finished;
    {
      std::lock_guard lock(watch.mutex);
      // Only this thread removes waits, so the first `polled` are the ones polled, in order.
      std::map<std::uint64_t, ReplySeen> seen;
      for (std::size_t i = 0; i < polled; ++i) {
        if (fds[i + 1].revents == 0) continue;
        const ReplyWait& w = watch.waits[i];
        if (seen.count(w.socket_id) != 0) continue;
        const ReplySeen got = read_ready(w.fd, w.tcp);
        if (got != ReplySeen::kNone) seen[w.socket_id] = got;
      }
      const Clock::time_point now = Clock::now();
      auto keep = watch.waits.begin();
      for (auto it = watch.waits.begin(); it != watch.waits.end(); ++it) {
        auto s = seen.find(it->socket_id);
        if (s != seen.end()) {
          finished.emplace_back(std::move(*it), s->second);
        } else if (now >= it->until) {
          finished.emplace_back(std::move(*it), ReplySeen::kSilent);
        } else {
          if (keep != it) *keep = std::move(*it);
          ++keep;
        }
      }
      watch.waits.erase(keep, watch.waits.end());
    }
    for (auto& [w, got] : finished) {
      ::close(w.fd);
      w.done(got);
    }
  }
}

}  // namespace

void watch_for_reply(ReplyWait wait) {
  Watch& watch = the_watch();
  {
    std::lock_guard lock(watch.mutex);
    if (!watch.started) {
      bool ok = ::pipe2(watch.wake, O_CLOEXEC | O_NONBLOCK) == 0;
      if (ok) {
        try {
          std::thread([&watch] { run(watch); }).detach();
        } catch (const std::system_error&) {
          ::close(watch.wake[0]);
          ::close(watch.wake[1]);
          ok = false;
        }
      }
      if (!ok) {
        // No watch, no wait: the probe has not heard the camera.
        ::close(wait.fd);
        auto done = std::move(wait.done);
        done(ReplySeen::kSilent);
        return;
      }
      watch.started = true;
    }
    watch.waits.push_back(std::move(wait));
  }
  (void)!::write(watch.wake[1], "w", 1);  // a full pipe already wakes the thread
}

std::size_t replies_awaited() {
  Watch& watch = the_watch();
  std::lock_guard lock(watch.mutex);
  return watch.waits.size();
}

}  // namespace lumenark::visca
