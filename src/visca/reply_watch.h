// The wait for camera replies, without a thread per wait: one thread of its own polls the socket of
// every waiting probe until that probe's deadline and tells it what it saw. Started on first use, it
// lives to the process end. watch_for_reply may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumenark::visca {

enum class ReplySeen {
  kNone = 0,
  kAnswered,  // a byte 0x90 came
  kSilent,    // nothing of the kind before the deadline, or a read failed
  kEnded,     // the camera ended the connection (or sent an empty datagram)
};

struct ReplyWait {
  int fd = -1;  // owned by the watch from here on; closed when the wait ends
  bool tcp = false;
  // Waits on one socket share what it brings: its first answer or its end ends them all.
  std::uint64_t socket_id = 0;
  std::chrono::steady_clock::time_point until;
  // Called once, on the watch's thread; must not block.
  std::function<void(ReplySeen)> done;
};

void watch_for_reply(ReplyWait wait);

// Waits the watch holds now (tests).
std::size_t replies_awaited();

}  // namespace lumenark::visca
