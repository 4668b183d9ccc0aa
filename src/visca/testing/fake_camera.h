// A fake VISCA camera on 127.0.0.1 for tests: a UDP socket or a TCP listener on a port of the
// system's choosing that records every message it receives (each datagram, or each read of a TCP
// stream) and may answer each with fixed bytes. One thread of its own; stopped and joined on
// destruction.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenark::visca::testing {

class FakeCamera {
 public:
  enum class Transport { kUdp, kTcp };
  struct Options {
    Transport transport = Transport::kUdp;
    std::vector<std::uint8_t> reply;  // sent back after each message; nothing when empty
    bool close_on_message = false;    // TCP: end the connection instead of answering
    bool reads = true;                // TCP: false keeps each connection open but never reads it
  };
  explicit FakeCamera(Options options);
  ~FakeCamera();
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits up to 2 s until `count` messages came; answers what came by then.
  std::vector<std::vector<std::uint8_t>> wait_for(std::size_t count);
  std::size_t connections() const;
  // Waits up to 2 s until `count` connections were taken; answers how many were by then.
  std::size_t wait_for_connections(std::size_t count);

 private:
  void run();

  Options options_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> messages_;  // guarded by mutex_
  std::size_t connections_ = 0;                      // guarded by mutex_
  std::thread thread_;
};

// A TCP listener on 127.0.0.1 whose accept queue is full, so a further connect gets no answer.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::uint16_t port() const { return port_; }
  bool full() const { return full_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

}  // namespace lumenark::visca::testing
