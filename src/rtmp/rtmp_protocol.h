// Our RTMP client protocol: bytes in, packets and events out. It never touches a socket; the
// connection layer (rtmp_connection.h) writes the packets it answers and feeds it what it reads.
//
//   RtmpHandshake     C0+C1 out; S0+S1+S2 in; C2 out; then the bytes that followed.
//   ChunkDecoder      chunk streams in (any chunk size, interleaved, extended time stamps) -> messages.
//   ChunkEncoder      messages -> chunks at the chunk size we announced.
//   RtmpClientSession connect / createStream / publish, control messages (chunk size, window and
//                     acknowledgements, peer bandwidth, ping answers), metadata, audio, video, deleteStream.
// Incoming bytes go through the bounds-checked ByteReader; a message grows only as its chunks
// arrive, so a length on the wire never allocates more than was received. Single-thread values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "rtmp/amf0.h"

namespace lumenark::rtmp {

// ---- Handshake -----------------------------------------------------------------------------

inline constexpr std::size_t kHandshakePacketSize = 1536;

enum class HandshakeErrorKind {
  kBadVersion = 1,
  kNonZeroedTimeInPacket1,
  kIncorrectPeerTime,
  kIncorrectRandomData,
  kAlreadyCompleted,
  kUnknownPacket1Format,
  kInvalidPacket2,
  kIo,
};

struct HandshakeError {
  HandshakeErrorKind kind = HandshakeErrorKind::kBadVersion;
  std::string detail;  // kIo: the I/O error's own text
};

// The short name of a handshake error's kind ("bad version", ...), with the detail of an I/O error.
std::string handshake_error_text(const HandshakeError& error);

class RtmpHandshake {
 public:
  struct Progress {
    bool completed = false;
    std::vector<std::uint8_t> to_send;
    std::vector<std::uint8_t> remaining;  // bytes after S2 (completed only)
  };

  // C0 and C1: version 3, our time, four zero bytes, random bytes (1537 in all).
  std::variant<std::vector<std::uint8_t>, HandshakeError> first_packets();
  // Takes bytes from the server; answers C2 once S1 is in and completes once S2 is in.
  std::variant<Progress, HandshakeError> process(std::span<const std::uint8_t> bytes);

 private:
  std::vector<std::uint8_t> c1_;
  std::vector<std::uint8_t> received_;
  bool started_ = false;
  bool done_ = false;
};

// ---- Messages and chunks -------------------------------------------------------------------

enum MessageType : std::uint8_t {
  kSetChunkSize = 1,
  kAbort = 2,
  kAcknowledgement = 3,
  kUserControl = 4,
  kWindowAckSize = 5,
  kSetPeerBandwidth = 6,
  kAudio = 8,
  kVideo = 9,
  kDataAmf0 = 18,
  kCommandAmf0 = 20,
};

struct RtmpMessage {
  std::uint32_t timestamp = 0;
  std::uint8_t type = 0;
  std::uint32_t stream_id = 0;
  std::vector<std::uint8_t> payload;
};

// The largest message a chunk header can describe (its length field has 24 bits).
inline constexpr std::size_t kMaxMessageLength = 0xFFFFFF;
// The room the unfinished messages of all chunk streams of one connection may take together: a
// peer may begin a message on each of some 65,000 chunk streams and finish none.
inline constexpr std::size_t kMaxUnfinishedBytes = 2 * kMaxMessageLength;

// Reassembles messages from chunk streams. Keeps the header state of every chunk stream and the
// partial message of each; bytes may arrive cut anywhere. It holds at most kMaxUnfinishedBytes for
// the partial messages, besides the one chunk it is reading and the bytes of one feed.
class ChunkDecoder {
 public:
  // Takes the bytes and appends every message they complete to `out`. An error leaves the decoder
  // unusable (the connection is dropped); so does a message that would take the partial messages
  // past kMaxUnfinishedBytes.
  Status feed(std::span<const std::uint8_t> bytes, std::vector<RtmpMessage>& out);
  void set_chunk_size(std::uint32_t size) { chunk_size_ = size; }
  std::uint32_t chunk_size() const { return chunk_size_; }
  // The bytes the decoder holds in its buffers: the partial messages and what waits to be read.
  std::size_t held_bytes() const { return unfinished_bytes_ + pending_.capacity(); }

 private:
  struct StreamState {
    bool seen = false;
    std::uint32_t timestamp = 0;  // of the current message
    std::uint32_t delta = 0;      // timestamp field of the last type 1 or 2 header
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t stream_id = 0;
    bool extended = false;  // the last header carried an extended time stamp
    std::vector<std::uint8_t> partial;
    bool in_message = false;
  };
  // One chunk from the front of `bytes`: the bytes it took, 0 when it is not all there yet.
  Result<std::size_t> take_chunk(std::span<const std::uint8_t> bytes, std::vector<RtmpMessage>& out);

  std::uint32_t chunk_size_ = 128;
  std::vector<std::uint8_t> pending_;
  std::map<std::uint32_t, StreamState> streams_;
  std::size_t unfinished_bytes_ = 0;  // the room the partial messages take (their capacities)
};

// Splits messages into chunks: a type 0 header for the first chunk of every message, type 3 for
// the rest, an extended time stamp on each chunk when the time reaches 0xFFFFFF.
class ChunkEncoder {
 public:
  std::vector<std::uint8_t> encode(std::uint32_t chunk_stream_id, const RtmpMessage& message) const;
  void set_chunk_size(std::uint32_t size) { chunk_size_ = size; }

 private:
  std::uint32_t chunk_size_ = 128;
};

// ---- Client session ------------------------------------------------------------------------

struct ConnectionAccepted {};
struct ConnectionRejected {
  std::string description;
};
struct PublishAccepted {};
struct StatusCode {
  std::string code;
};
struct UnhandledCommand {
  std::vector<Amf0Value> values;  // the command's name first
};
struct AcknowledgementReceived {
  std::uint32_t sequence = 0;
};
struct StreamCreated {
  std::uint32_t stream_id = 0;
};

using RtmpEvent = std::variant<ConnectionAccepted, ConnectionRejected, PublishAccepted, StatusCode, UnhandledCommand,
                               AcknowledgementReceived, StreamCreated>;

struct OutboundPacket {
  std::vector<std::uint8_t> bytes;
};
struct UnhandleableMessage {
  std::uint8_t type = 0;
};

using SessionResult = std::variant<OutboundPacket, RtmpEvent, UnhandleableMessage>;

struct SessionConfig {
  std::string flash_version = "WIN 23,0,0,207";
  std::uint32_t chunk_size = 4096;
  std::string tc_url;
  std::uint32_t window_ack_size = 2500000;
};

struct StreamMetadata {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t video_kbps = 0;
};

// Session errors: the kind's short name and its detail.
class RtmpClientSession {
 public:
  enum class State { kNew = 0, kConnecting, kConnected, kCreatingStream, kPublishRequested, kPublishing, kFinished };

  // The session and its first results (our chunk size).
  static Result<std::pair<RtmpClientSession, std::vector<SessionResult>>> create(SessionConfig config);

  Result<std::vector<SessionResult>> handle_input(std::span<const std::uint8_t> bytes);
  Result<std::vector<SessionResult>> request_connection(const std::string& application);
  Result<std::vector<SessionResult>> request_publishing(const std::string& stream_key);
  Result<std::vector<SessionResult>> publish_metadata(const StreamMetadata& metadata);
  // `droppable` is accepted for the caller's sake; every packet is sent.
  Result<SessionResult> publish_video(std::span<const std::uint8_t> tag, std::uint32_t timestamp, bool droppable);
  Result<SessionResult> publish_audio(std::span<const std::uint8_t> tag, std::uint32_t timestamp, bool droppable);
  Result<std::vector<SessionResult>> finish_publishing();

  State state() const { return state_; }
  std::uint32_t stream_id() const { return stream_id_; }
  // What the decoder of the server's chunks holds (ChunkDecoder::held_bytes).
  std::size_t decoder_held_bytes() const { return decoder_.held_bytes(); }

 private:
  explicit RtmpClientSession(SessionConfig config) : config_(std::move(config)) {}
  std::vector<std::uint8_t> command(std::uint32_t csid, std::uint32_t stream_id, const std::vector<Amf0Value>& values);
  Status handle_message(RtmpMessage& message, std::vector<SessionResult>& out);
  Status handle_command(const RtmpMessage& message, std::vector<SessionResult>& out);
  Error invalid_state(const char* operation) const;

  SessionConfig config_;
  ChunkDecoder decoder_;
  ChunkEncoder encoder_;
  State state_ = State::kNew;
  double next_transaction_ = 1;
  double connect_transaction_ = 0;
  double create_stream_transaction_ = 0;
  std::string stream_key_;
  std::uint32_t stream_id_ = 0;
  std::uint64_t received_bytes_ = 0;
  std::uint64_t acknowledged_bytes_ = 0;
  std::uint32_t peer_window_ = 0;  // the server's window acknowledgement size; 0 until it sends one
};

// Chunk stream ids of our messages.
inline constexpr std::uint32_t kControlChunkStream = 2;
inline constexpr std::uint32_t kCommandChunkStream = 3;
inline constexpr std::uint32_t kAudioChunkStream = 4;
inline constexpr std::uint32_t kDataChunkStream = 5;
inline constexpr std::uint32_t kVideoChunkStream = 6;

}  // namespace lumenark::rtmp
