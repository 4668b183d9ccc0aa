/*
 * Plays the server side of RTMP on a loopback port, with answers and faults chosen by
 * FakeServerOptions. One background thread accepts clients one after another; serve_one does the
 * handshake, decodes chunks, answers commands and appends each handled message to messages_.
 * Callers on other threads read that list through messages() or block in wait_for, both under
 * mutex_. Reads and polls are short, so closing_ is noticed soon and the destructor can join the
 * thread.
 */
#include "rtmp/testing/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace lumenark::rtmp::testing {
namespace {

// send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has gone
// into a false result; without it SIGPIPE could end the process.
bool send_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `n` bytes, waiting at most 100 ms; -1 on end or error, 0 when nothing came.
ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t n) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, 100);
  // A failed poll also counts as nothing received, which sends the callers back to their check of
  // closing_.
  if (ready <= 0) return 0;
  const ssize_t got = ::recv(fd, buffer, n, 0);
  return got <= 0 ? -1 : got;
}

// Builds one AMF0 command message: the values are encoded one after another, name first, and sent
// on chunk stream 3.
std::vector<std::uint8_t> command_bytes(const ChunkEncoder& encoder, std::uint32_t stream_id,
                                        const std::vector<Amf0Value>& values) {
  RtmpMessage m;
  m.type = kCommandAmf0;
  m.stream_id = stream_id;
  m.payload = amf0_encode_all(values);
  return encoder.encode(3, m);
}

}  // namespace

// Starts a video message that stays unfinished: the header announces 0xFFFFFF (16777215) bytes,
// but just one chunk of payload follows. `csid` must be at least 64, as smaller ids use a one-byte
// form that is not built here.
std::vector<std::uint8_t> begun_message(std::uint32_t csid, std::size_t chunk) {
  std::vector<std::uint8_t> b;
  // Ids 64 to 319 fit in one extra byte, larger ones take two, low byte first. 319 gives 00 FF;
  // 320 gives 320 - 64 = 256, so 01 00 01.
  if (csid < 320) {
    b = {0x00, static_cast<std::uint8_t>(csid - 64)};
  } else {
    b = {0x01, static_cast<std::uint8_t>((csid - 64) & 0xFF), static_cast<std::uint8_t>((csid - 64) >> 8)};
  }
  // Full 11-byte message header: timestamp 0 in three bytes, length in three, the type, then
  // stream id 1 with its low byte first.
  const std::uint8_t header[11] = {0, 0, 0, 0xFF, 0xFF, 0xFF, kVideo, 1, 0, 0, 0};
  b.insert(b.end(), std::begin(header), std::end(header));
  b.insert(b.end(), chunk, 0x42);
  return b;
}

// A payload that does not decode gives an empty list, which serve_one treats as a command without
// a name.
std::vector<Amf0Value> message_values(const RtmpMessage& message) {
  auto values = amf0_decode_all(message.payload);
  return values.ok() ? *values : std::vector<Amf0Value>{};
}

FakeRtmpServer::FakeRtmpServer(FakeServerOptions options) : options_(std::move(options)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so several servers can run at once; getsockname below
  // reads the choice back.
  address.sin_port = 0;
  if (options_.stop_reading_after_ms >= 0) {
    // Accepted sockets take it over: a server that stops reading is felt as soon as this fills.
    const int small = 16 * 1024;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listen_fd_, 4);
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the socket is listening and port_ is set, since serve uses the socket at
  // once.
  thread_ = std::thread([this] { serve(); });
}

FakeRtmpServer::~FakeRtmpServer() {
  // Set before the shutdowns, so the thread they wake sees it and does not go on to another
  // client.
  closing_ = true;
  drop_connection();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the listening socket is closed, so serve never polls a descriptor number that
  // was closed and given to something else.
  thread_.join();
  ::close(listen_fd_);
}

std::vector<RtmpMessage> FakeRtmpServer::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// Shuts the connection down but leaves closing it to serve, which then accepts the next client.
// That lets a caller break a stream and watch the reconnection. Without a client it does nothing.
void FakeRtmpServer::drop_connection() {
  const int fd = client_fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// `done` is checked before the first wait and after each wake-up, with mutex_ held, so it must not
// call messages(), which takes the same lock. The answer is its value at the end, also on a
// time-out.
bool FakeRtmpServer::wait_for(const std::function<bool(const std::vector<RtmpMessage>&)>& done, int timeout_ms) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(messages_); });
}

void FakeRtmpServer::serve() {
  while (!closing_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted on accept, so a client that fails the handshake counts too.
    ++connections_;
    client_fd_ = fd;
    serve_one(fd);
    // Cleared before the close, so a later drop_connection finds no client.
    client_fd_ = -1;
    ::close(fd);
  }
}

void FakeRtmpServer::serve_one(int fd) {
  std::vector<std::uint8_t> in;
  std::uint8_t buffer[8192];
  // Handshake: C0+C1 in, S0+S1+S2 out (S2 echoes C1), C2 in.
  while (in.size() < 1 + kHandshakePacketSize) {
    const ssize_t n = read_some(fd, buffer, sizeof buffer);
    if (n < 0 || closing_) return;
    in.insert(in.end(), buffer, buffer + n);
  }
  // Version byte 3, then a filled S1, then the client's C1 copied from behind its one-byte C0.
  std::vector<std::uint8_t> answer{3};
  answer.insert(answer.end(), kHandshakePacketSize, 0x5A);
  answer.insert(answer.end(), in.begin() + 1, in.begin() + 1 + kHandshakePacketSize);
  if (!send_all(fd, answer)) return;
  // C2 is counted but not compared with S1.
  while (in.size() < 1 + 2 * kHandshakePacketSize) {
    const ssize_t n = read_some(fd, buffer, sizeof buffer);
    if (n < 0 || closing_) return;
    in.insert(in.end(), buffer, buffer + n);
  }
  // What is left is chunk data that came along with C2; the first turn of the loop below feeds it
  // to the decoder.
  in.erase(in.begin(), in.begin() + 1 + 2 * kHandshakePacketSize);

  ChunkDecoder decoder;
  ChunkEncoder encoder;
  // 128 is the protocol's starting chunk size, so it needs no announcement.
  if (options_.chunk_size != 128) {
    RtmpMessage size;
    size.type = kSetChunkSize;
    // Four bytes, highest first: 4096 becomes 00 00 10 00.
    for (int shift = 24; shift >= 0; shift -= 8) size.payload.push_back(static_cast<std::uint8_t>(options_.chunk_size >> shift));
    if (!send_all(fd, encoder.encode(2, size))) return;
    // Changed after the message is sent, because the client still reads that message with the old
    // size.
    encoder.set_chunk_size(options_.chunk_size);
  }
  std::vector<RtmpMessage> got;
  bool fed_rest = false;
  std::optional<std::chrono::steady_clock::time_point> deaf_from;
  while (!closing_) {
    // From this time on the server leaves incoming data in the socket, so its buffer fills and the
    // client's sends stall.
    if (deaf_from && std::chrono::steady_clock::now() >= *deaf_from) {
      // Not reading any more: wait for the client to close its end.
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
      continue;
    }
    got.clear();
    if (!fed_rest) {
      fed_rest = true;
      if (!decoder.feed(in, got).ok()) return;
    } else {
      const ssize_t n = read_some(fd, buffer, sizeof buffer);
      if (n < 0) return;
      if (n == 0) continue;
      if (!decoder.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), got).ok()) return;
    }
    for (RtmpMessage& m : got) {
      if (m.type == kCommandAmf0) {
        const std::vector<Amf0Value> values = message_values(m);
        const std::string name = values.empty() ? std::string() : values[0].string;
        // A command without a transaction number is answered with 0.
        const double transaction = values.size() > 1 ? values[1].number : 0;
        // Rejection comes before the normal answer, so it wins when both options are set. With
        // answer_connect off and no rejection text, the connect gets no reply and the client is
        // left waiting.
        if (name == "connect" && !options_.reject_connect.empty()) {
          send_all(fd, command_bytes(encoder, 0,
                                     {Amf0Value::of_string("_error"), Amf0Value::of_number(transaction), Amf0Value::null(),
                                      Amf0Value::of_object({{"description", Amf0Value::of_string(options_.reject_connect)}})}));
        } else if (name == "connect" && options_.answer_connect) {
          send_all(fd, command_bytes(encoder, 0,
                                     {Amf0Value::of_string("_result"), Amf0Value::of_number(transaction),
                                      Amf0Value::of_object({{"fmsVer", Amf0Value::of_string("FMS/3,0,1,123")}}),
                                      Amf0Value::of_object({{"code", Amf0Value::of_string("NetConnection.Connect.Success")}})}));
        } else if (name == "createStream") {
          // Hands out stream id 1, the id that the publish answers below are sent on.
          send_all(fd, command_bytes(encoder, 0,
                                     {Amf0Value::of_string("_result"), Amf0Value::of_number(transaction),
                                      Amf0Value::null(), Amf0Value::of_number(1)}));
        } else if (name == "publish" && options_.refuse_in_other_command) {
          send_all(fd, command_bytes(encoder, 1,
                                     {Amf0Value::of_string("onFCPublish"), Amf0Value::of_number(0), Amf0Value::null(),
                                      Amf0Value::of_object({{"level", Amf0Value::of_string("error")}}),
                                      Amf0Value::of_object({{"code", Amf0Value::of_string(options_.refuse_publish_code)}})}));
        } else if (name == "publish") {
          // The level below is "status" for a refusal too, so the client can tell it from a start
          // by the code alone.
          const std::string code =
              options_.refuse_publish_code.empty() ? "NetStream.Publish.Start" : options_.refuse_publish_code;
          if (options_.stop_reading_after_ms >= 0)
            deaf_from = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.stop_reading_after_ms);
          send_all(fd, command_bytes(encoder, 1,
                                     {Amf0Value::of_string("onStatus"), Amf0Value::of_number(0), Amf0Value::null(),
                                      Amf0Value::of_object({{"level", Amf0Value::of_string("status")},
                                                            {"code", Amf0Value::of_string(code)}})}));
          // Each unfinished message has its own chunk stream (64, 65, 66 for three), so the client
          // must keep them all open at once. The payload is one full chunk of the announced size.
          for (std::uint32_t i = 0; i < options_.unfinished_streams && !closing_; ++i) {
            if (!send_all(fd, begun_message(64 + i, options_.chunk_size))) return;
          }
        }
      }
      {
        // Recorded after the answer was sent, so a caller that wait_for wakes for a command knows
        // the server has already dealt with it. Messages that are not commands are recorded too.
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(m));
      }
      changed_.notify_all();
    }
  }
}

}  // namespace lumenark::rtmp::testing
