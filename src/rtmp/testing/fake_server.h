// A loopback RTMP server for tests, built on our own protocol module: it accepts connections on
// 127.0.0.1 at a port the system picks, answers the handshake, connect, createStream and publish
// (or refuses the publish with a chosen code), and records every message the client sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtmp/rtmp_protocol.h"

namespace lumenark::rtmp::testing {

struct FakeServerOptions {
  std::string refuse_publish_code;  // empty: accept with NetStream.Publish.Start
  // Refuse the publish with an unknown command whose second object carries `refuse_publish_code`.
  bool refuse_in_other_command = false;
  std::string reject_connect;  // not empty: answer connect with _error and this description
  bool answer_connect = true;
  // The server's chunk size for its answers, announced first (128: none announced).
  std::uint32_t chunk_size = 128;
  // At or above 0: this long after accepting the publish, the server stops reading (it keeps the
  // connection open, with a small receive buffer, until the client closes it).
  int stop_reading_after_ms = -1;
  // Not 0: after accepting the publish, the server begins a message of 16 MiB less a byte on this
  // many chunk streams from 64 up, one chunk of `chunk_size` each, and finishes none.
  std::uint32_t unfinished_streams = 0;
};

class FakeRtmpServer {
 public:
  explicit FakeRtmpServer(FakeServerOptions options = {});
  ~FakeRtmpServer();
  FakeRtmpServer(const FakeRtmpServer&) = delete;
  FakeRtmpServer& operator=(const FakeRtmpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Messages received so far, on every connection, in order.
  std::vector<RtmpMessage> messages() const;
  std::uint32_t connections() const { return connections_.load(); }
  // Closes the current connection (the client sees the server go away).
  void drop_connection();
  // Waits until `done` holds for the messages, or `timeout_ms` passed; answers whether it held.
  bool wait_for(const std::function<bool(const std::vector<RtmpMessage>&)>& done, int timeout_ms);

 private:
  void serve();
  void serve_one(int fd);

  FakeServerOptions options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> closing_{false};
  std::atomic<int> client_fd_{-1};
  std::atomic<std::uint32_t> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RtmpMessage> messages_;  // guarded by mutex_
  std::thread thread_;
};

// The first chunk (`chunk` bytes) of a video message of 16 MiB less a byte, on chunk stream `csid`
// (64 and up), stamped 0 for stream 1.
std::vector<std::uint8_t> begun_message(std::uint32_t csid, std::size_t chunk);

// The AMF0 values of a command or data message.
std::vector<Amf0Value> message_values(const RtmpMessage& message);

}  // namespace lumenark::rtmp::testing
