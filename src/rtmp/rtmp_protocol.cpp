/*
 * Turns the client's side of an RTMP publish into bytes and turns the server's bytes back into
 * events, leaving the socket to the caller. RtmpHandshake comes first, and the bytes it hands back
 * as remaining belong to the chunk stream that follows. From then on RtmpClientSession feeds input
 * through ChunkDecoder, which rebuilds whole messages, and answers through ChunkEncoder, which
 * cuts messages into chunks. A state value orders the calls: connect, then publish, then metadata,
 * video and sound, then finish, and the server's answers move it between those steps. Packets to
 * send and events both come back as results, in the order they must be handled.
 */
#include "rtmp/rtmp_protocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "trovex-common/byte_reader.h"

namespace lumenark::rtmp {
namespace {

constexpr std::uint8_t kRtmpVersion = 3;
// The largest value of a 24-bit time field doubles as a marker: the real time then follows in four
// more bytes. Decoder and encoder must agree on this, or every later byte is read out of place.
constexpr std::uint32_t kExtendedTimestamp = 0xFFFFFF;
// A peer may not ask for chunks larger than a message can be.
constexpr std::uint32_t kMaxChunkSize = kMaxMessageLength;
// Room for bytes waiting to be read that is kept after a large chunk went through.
constexpr std::size_t kKeptPendingRoom = 1 << 20;

void put_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Bits above the low 24 are dropped without notice, so a time that may not fit has to be replaced
// by the extended marker before it gets here.
void put_u24_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 16; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Taken from the steady clock, so it doesn't follow changes to the wall clock; the cast keeps the
// low 32 bits, which wrap after about 49.7 days.
std::uint32_t now_ms32() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

Error session_error(const std::string& kind, const std::string& detail = {}) {
  return fail(detail.empty() ? kind : kind + ": " + detail);
}

// Meant for fields of up to four bytes; with more, the first ones are shifted out. The bytes 01 02
// 03 give 0x010203, and an empty span gives 0.
std::uint32_t read_be(std::span<const std::uint8_t> b) {
  std::uint32_t v = 0;
  for (std::uint8_t byte : b) v = (v << 8) | byte;
  return v;
}

}  // namespace

// Only the I/O kind adds the error's detail. The return after the switch covers a value outside
// the listed kinds.
std::string handshake_error_text(const HandshakeError& error) {
  switch (error.kind) {
    case HandshakeErrorKind::kBadVersion:
      return "bad version";
    case HandshakeErrorKind::kNonZeroedTimeInPacket1:
      return "non-zeroed time in packet 1";
    case HandshakeErrorKind::kIncorrectPeerTime:
      return "incorrect peer time";
    case HandshakeErrorKind::kIncorrectRandomData:
      return "incorrect random data";
    case HandshakeErrorKind::kAlreadyCompleted:
      return "handshake already completed";
    case HandshakeErrorKind::kUnknownPacket1Format:
      return "unrecognised packet 1 format";
    case HandshakeErrorKind::kInvalidPacket2:
      return "invalid packet 2";
    case HandshakeErrorKind::kIo:
      return "I/O error: " + error.detail;
  }
  return "handshake error";
}

// Builds C0 and C1 as one block: the version byte, four bytes of time, four zero bytes, then
// random filler up to the packet size. An object starts only once; a second call answers
// kAlreadyCompleted, so a new connection needs a new object.
std::variant<std::vector<std::uint8_t>, HandshakeError> RtmpHandshake::first_packets() {
  if (started_) return HandshakeError{HandshakeErrorKind::kAlreadyCompleted, {}};
  started_ = true;
  c1_.clear();
  put_u32_be(c1_, now_ms32());
  put_u32_be(c1_, 0);
  std::random_device seed;
  std::mt19937 random(seed());
  while (c1_.size() < kHandshakePacketSize) c1_.push_back(static_cast<std::uint8_t>(random()));
  std::vector<std::uint8_t> out;
  out.reserve(1 + kHandshakePacketSize);
  out.push_back(kRtmpVersion);
  out.insert(out.end(), c1_.begin(), c1_.end());
  return out;
}

// May be called with pieces of any size, since received_ carries the bytes over between calls. The
// caller sends to_send whenever it is filled, and stops calling once completed is set, because
// another call then answers kAlreadyCompleted.
std::variant<RtmpHandshake::Progress, HandshakeError> RtmpHandshake::process(std::span<const std::uint8_t> bytes) {
  if (done_) return HandshakeError{HandshakeErrorKind::kAlreadyCompleted, {}};
  const std::size_t had = received_.size();
  // Only the handshake's own 3073 bytes are kept here; what follows goes back to the caller.
  const std::size_t wanted = 1 + 2 * kHandshakePacketSize;
  // Takes no more than the handshake still lacks. With 3000 bytes held and 100 arriving, 73 are
  // taken and the other 27 go into remaining.
  const std::size_t take = std::min(bytes.size(), wanted - had);
  received_.insert(received_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  Progress progress;
  // The version is the very first byte, so it is checked only in the call that brings it, before
  // the rest of S1 has to arrive.
  if (had == 0 && !received_.empty() && received_[0] != kRtmpVersion)
    return HandshakeError{HandshakeErrorKind::kBadVersion, {}};
  // C2 echoes S1 with our read time, as soon as S1 is complete.
  const std::size_t s1_end = 1 + kHandshakePacketSize;
  // The comparison with the earlier size makes this true in just the one call that crosses the end
  // of S1, so C2 goes out once however the bytes are split.
  if (had < s1_end && received_.size() >= s1_end) {
    std::vector<std::uint8_t> c2(received_.begin() + 1, received_.begin() + static_cast<std::ptrdiff_t>(s1_end));
    const std::uint32_t t = now_ms32();
    // Bytes 4 to 7 hold the second time field, written high byte first; the first four keep the
    // server's own time as it was echoed.
    for (int i = 0; i < 4; ++i) c2[4 + i] = static_cast<std::uint8_t>(t >> (24 - 8 * i));
    progress.to_send = std::move(c2);
  }
  if (received_.size() == wanted) {
    done_ = true;
    progress.completed = true;
    progress.remaining.assign(bytes.begin() + static_cast<std::ptrdiff_t>(take), bytes.end());
  }
  return progress;
}

// ---- ChunkDecoder --------------------------------------------------------------------------

Status ChunkDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<RtmpMessage>& out) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  // The chunks are read where they lie and the bytes they used are let go once, at the end: a
  // buffer of many chunks costs its length, not its length times its chunks.
  std::size_t at = 0;
  Status status = ok_status();
  while (true) {
    // The span points into pending_, so nothing may add to or erase from pending_ while the loop
    // runs.
    Result<std::size_t> taken = take_chunk(std::span<const std::uint8_t>(pending_).subspan(at), out);
    if (!taken.ok()) {
      // Messages completed before the bad chunk stay in out, and the bytes they used are still
      // removed below; the failing chunk itself remains at the front of pending_.
      status = taken.error();
      break;
    }
    // Zero means the next chunk is still cut short. Its bytes wait in pending_ and are read again
    // from its first byte on the next feed.
    if (*taken == 0) break;
    at += *taken;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  // One chunk of 16 MiB leaves no lasting room behind it.
  if (pending_.capacity() > kKeptPendingRoom && pending_.size() < pending_.capacity() / 4) pending_.shrink_to_fit();
  return status;
}

// Reads one chunk from the front of bytes and answers how many it used, or 0 when it isn't all
// here. A chunk uses at least its first byte, so 0 can't be mistaken for a finished one. A message
// is added to out only when its last chunk has been taken.
Result<std::size_t> ChunkDecoder::take_chunk(std::span<const std::uint8_t> bytes, std::vector<RtmpMessage>& out) {
  trovex::ByteReader r{bytes};
  auto first = r.read_u8();
  if (!first.ok()) return std::size_t{0};
  // The top two bits give the header type and the low six the chunk stream: 0x44 is type 1 on
  // stream 4. The low values 0 and 1 mean that the stream number follows in one or two more bytes.
  const std::uint8_t fmt = *first >> 6;
  std::uint32_t csid = *first & 0x3F;
  if (csid == 0) {
    auto b = r.read_u8();
    if (!b.ok()) return std::size_t{0};
    csid = 64 + *b;
  } else if (csid == 1) {
    auto b = r.read_bytes(2);
    if (!b.ok()) return std::size_t{0};
    // The two-byte form is low byte first: the bytes 00 01 give 64 + 0 + 256 = 320.
    csid = 64 + b.value()[0] + 256u * b.value()[1];
  }
  // Each type leaves out more than the one before: 11 bytes carry time, length, type and stream
  // id, 7 drop the stream id, 3 carry just the time delta, and type 3 has nothing and relies on
  // what the stream remembers.
  const std::size_t header_sizes[4] = {11, 7, 3, 0};
  auto header = r.read_bytes(header_sizes[fmt]);
  if (!header.ok()) return std::size_t{0};
  const std::span<const std::uint8_t> h = *header;

  auto found = streams_.find(csid);
  // Types 1 to 3 lean on values from an earlier header of the same chunk stream, so without one
  // there is nothing to fill them from.
  if (fmt != 0 && found == streams_.end()) return fail("chunk stream " + std::to_string(csid) + " continues a message it never began");
  StreamState& s = found != streams_.end() ? found->second : streams_[csid];
  std::uint32_t field = 0;
  if (fmt <= 2) field = read_be(h.subspan(0, 3));
  // A type 3 chunk has no time field to hold the marker, so whether four extra bytes follow is
  // decided by the stream's last full or partial header. Without this those bytes would be taken
  // for message body.
  const bool extended = fmt <= 2 ? field == kExtendedTimestamp : s.extended;
  std::uint32_t ext = 0;
  if (extended) {
    auto e = r.read_u32_be();
    if (!e.ok()) return std::size_t{0};
    ext = *e;
  }
  const bool starts_message = !s.in_message;
  if (fmt == 3 && !s.in_message && !s.seen) return fail("chunk stream " + std::to_string(csid) + " has no header");
  // Inside an unfinished message only type 3 may follow on the same chunk stream. Chunks of other
  // streams may come in between, as each stream keeps its own partial message.
  if (!starts_message && fmt != 3) return fail("chunk stream " + std::to_string(csid) + " began a new message inside one");

  // The header only takes effect once the whole chunk is here, so a cut chunk is read again intact:
  // its fields are worked out aside (a few numbers) and the partial message stays where it is.
  std::uint32_t timestamp = s.timestamp;
  std::uint32_t delta = s.delta;
  std::uint32_t length = s.length;
  std::uint8_t type = s.type;
  std::uint32_t stream_id = s.stream_id;
  if (fmt == 0) {
    timestamp = extended ? ext : field;
    // Clearing the delta lets a later type 3 start tell a preceding type 0 from a preceding type 1
    // or 2.
    delta = 0;
    length = read_be(h.subspan(3, 3));
    type = h[6];
    // The message stream id is the one header field sent low byte first: 01 00 00 00 is stream 1.
    stream_id = static_cast<std::uint32_t>(h[7]) | h[8] << 8 | h[9] << 16 | static_cast<std::uint32_t>(h[10]) << 24;
  } else if (fmt == 1 || fmt == 2) {
    delta = extended ? ext : field;
    if (fmt == 1) {
      length = read_be(h.subspan(3, 3));
      type = h[6];
    }
    // Unsigned addition wraps past 32 bits along with the sender's clock. After a type 0 at 1000,
    // a type 1 with delta 33 gives 1033, and a type 3 that starts another message gives 1066.
    timestamp = s.timestamp + delta;
  } else if (starts_message) {
    // A type 3 chunk that begins a message repeats the last delta (or the absolute time of type 0).
    timestamp = s.delta != 0 ? s.timestamp + s.delta : s.timestamp;
    if (extended && s.delta == 0) timestamp = ext;
  }

  const std::uint32_t have = starts_message ? 0 : static_cast<std::uint32_t>(s.partial.size());
  // The last chunk of a message is shorter: with a chunk size of 128, a message of 300 bytes comes
  // as 128, 128 and 44. A continuation keeps the stored length, so length is never below have.
  const std::uint32_t want = std::min<std::uint32_t>(chunk_size_, length - have);
  auto body = r.read_bytes(want);
  if (!body.ok()) return std::size_t{0};

  s.timestamp = timestamp;
  s.delta = delta;
  s.length = length;
  s.type = type;
  s.stream_id = stream_id;
  // Type 3 keeps the earlier flag, so all the chunks that follow one header agree on the extra
  // time bytes.
  if (fmt != 3) s.extended = extended;
  s.seen = true;
  // The message grows in place, by what arrived, doubling its room at most up to its length, so
  // the room is never more than twice what came; the room of all partial messages is bounded.
  if (starts_message) s.partial.clear();
  const std::size_t need = s.partial.size() + body->size();
  if (need > s.partial.capacity()) {
    // For a length of 1000 in chunks of 128 the room asked for goes 128, 256, 512, then 1000,
    // where doubling would have given 1024.
    const std::size_t room = std::min<std::size_t>(length, std::max(need, 2 * s.partial.capacity()));
    // The stream's present room is taken off first because the new room replaces it; otherwise it
    // would be counted twice.
    if (unfinished_bytes_ - s.partial.capacity() + room > kMaxUnfinishedBytes) {
      return fail("the unfinished messages of the chunk streams passed " + std::to_string(kMaxUnfinishedBytes) +
                  " bytes");
    }
    unfinished_bytes_ -= s.partial.capacity();
    s.partial.reserve(room);
    // Counts the capacity really obtained, since reserve may give more than was asked. The same
    // measure is subtracted when the message completes, which keeps the total in step.
    unfinished_bytes_ += s.partial.capacity();
  }
  s.partial.insert(s.partial.end(), body->begin(), body->end());
  if (s.partial.size() < s.length) {
    s.in_message = true;
    return static_cast<std::size_t>(r.position());
  }
  s.in_message = false;
  // Has to come before the move below, which takes the buffer and its capacity away from the
  // stream. A message of length 0 also arrives here, straight from its first chunk.
  unfinished_bytes_ -= s.partial.capacity();
  out.push_back(RtmpMessage{s.timestamp, s.type, s.stream_id, std::move(s.partial)});
  s.partial = {};
  // A set-chunk-size message changes the size of the very next chunk, so apply it here.
  const RtmpMessage& done = out.back();
  if (done.type == kSetChunkSize && done.payload.size() >= 4) {
    // The top bit is masked off and only the lower 31 count as the size. A size of 0 is refused
    // because the chunks after it could never carry a body forward.
    const std::uint32_t size = read_be(std::span<const std::uint8_t>(done.payload).subspan(0, 4)) & 0x7FFFFFFF;
    if (size == 0 || size > kMaxChunkSize) return fail("the server asked for a chunk size of " + std::to_string(size));
    chunk_size_ = size;
  }
  return static_cast<std::size_t>(r.position());
}

// ---- ChunkEncoder --------------------------------------------------------------------------

std::vector<std::uint8_t> ChunkEncoder::encode(std::uint32_t csid, const RtmpMessage& m) const {
  std::vector<std::uint8_t> out;
  // A time of exactly 0xFFFFFF also needs the long form, since the short field would be read as
  // the marker.
  const bool extended = m.timestamp >= kExtendedTimestamp;
  auto basic_header = [&](std::uint8_t fmt) {
    if (csid < 64) {
      out.push_back(static_cast<std::uint8_t>(fmt << 6 | csid));
    } else if (csid < 320) {
      out.push_back(static_cast<std::uint8_t>(fmt << 6));
      out.push_back(static_cast<std::uint8_t>(csid - 64));
    } else {
      out.push_back(static_cast<std::uint8_t>(fmt << 6 | 1));
      out.push_back(static_cast<std::uint8_t>((csid - 64) & 0xFF));
      out.push_back(static_cast<std::uint8_t>((csid - 64) >> 8));
    }
  };
  out.reserve(m.payload.size() + 16 + m.payload.size() / chunk_size_ * 8);
  basic_header(0);
  put_u24_be(out, extended ? kExtendedTimestamp : m.timestamp);
  put_u24_be(out, static_cast<std::uint32_t>(m.payload.size()));
  out.push_back(m.type);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(m.stream_id >> (8 * i)));
  if (extended) put_u32_be(out, m.timestamp);
  std::size_t at = 0;
  // The body runs at least once, so an empty payload still gets its header. At 300 bytes and a
  // chunk size of 128 the pieces start at 0, 128 and 256, the last two behind type 3 headers.
  do {
    if (at != 0) {
      basic_header(3);
      // Repeated in each continuation, just as take_chunk expects it from the other side.
      if (extended) put_u32_be(out, m.timestamp);
    }
    const std::size_t n = std::min<std::size_t>(chunk_size_, m.payload.size() - at);
    out.insert(out.end(), m.payload.begin() + static_cast<std::ptrdiff_t>(at),
               m.payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < m.payload.size());
  return out;
}

// ---- RtmpClientSession ---------------------------------------------------------------------

Result<std::pair<RtmpClientSession, std::vector<SessionResult>>> RtmpClientSession::create(SessionConfig config) {
  if (config.chunk_size == 0 || config.chunk_size > 0x7FFFFFFF) return session_error("invalid chunk size");
  RtmpClientSession session(std::move(config));
  RtmpMessage m;
  m.type = kSetChunkSize;
  put_u32_be(m.payload, session.config_.chunk_size);
  std::vector<SessionResult> results;
  results.push_back(OutboundPacket{session.encoder_.encode(kControlChunkStream, m)});
  // Changed only after the announcement has been encoded, because the new size applies from the
  // chunk after it. Zero was refused above; encode divides by this size.
  session.encoder_.set_chunk_size(session.config_.chunk_size);
  return std::pair{std::move(session), std::move(results)};
}

Error RtmpClientSession::invalid_state(const char* operation) const {
  return session_error("invalid state", std::string(operation) + " in state " + std::to_string(static_cast<int>(state_)));
}

std::vector<std::uint8_t> RtmpClientSession::command(std::uint32_t csid, std::uint32_t stream_id,
                                                     const std::vector<Amf0Value>& values) {
  RtmpMessage m;
  m.type = kCommandAmf0;
  m.stream_id = stream_id;
  m.payload = amf0_encode_all(values);
  return encoder_.encode(csid, m);
}

// The transaction number is kept so that handle_command can match the server's answer to this
// request.
Result<std::vector<SessionResult>> RtmpClientSession::request_connection(const std::string& application) {
  if (state_ != State::kNew) return invalid_state("connect");
  connect_transaction_ = next_transaction_++;
  Amf0Value object = Amf0Value::of_object({
      {"app", Amf0Value::of_string(application)},
      {"flashVer", Amf0Value::of_string(config_.flash_version)},
      {"objectEncoding", Amf0Value::of_number(0)},
      {"tcUrl", Amf0Value::of_string(config_.tc_url)},
  });
  state_ = State::kConnecting;
  std::vector<SessionResult> results;
  results.push_back(OutboundPacket{
      command(kCommandChunkStream, 0,
              {Amf0Value::of_string("connect"), Amf0Value::of_number(connect_transaction_), std::move(object)})});
  return results;
}

Result<std::vector<SessionResult>> RtmpClientSession::request_publishing(const std::string& stream_key) {
  if (state_ != State::kConnected) return invalid_state("publish");
  // The key is only stored here. It goes out in the publish command, which handle_command sends
  // once the server has named a stream id.
  stream_key_ = stream_key;
  create_stream_transaction_ = next_transaction_++;
  state_ = State::kCreatingStream;
  std::vector<SessionResult> results;
  results.push_back(OutboundPacket{command(kCommandChunkStream, 0,
                                           {Amf0Value::of_string("createStream"),
                                            Amf0Value::of_number(create_stream_transaction_), Amf0Value::null()})});
  return results;
}

// Only the picture size and the video bit rate come from the caller. The frame rate and the sound
// values are fixed here, so a change to the capture or encoder settings has to be repeated in this
// list.
Result<std::vector<SessionResult>> RtmpClientSession::publish_metadata(const StreamMetadata& md) {
  if (state_ != State::kPublishing) return invalid_state("metadata");
  Amf0Value object = Amf0Value::of_object({
      {"width", Amf0Value::of_number(md.width)},
      {"height", Amf0Value::of_number(md.height)},
      {"videocodecid", Amf0Value::of_number(7)},
      {"framerate", Amf0Value::of_number(30)},
      {"videodatarate", Amf0Value::of_number(md.video_kbps)},
      {"audiocodecid", Amf0Value::of_number(10)},
      {"audiodatarate", Amf0Value::of_number(128)},
      {"audiosamplerate", Amf0Value::of_number(48000)},
      {"audiochannels", Amf0Value::of_number(2)},
      {"stereo", Amf0Value::of_bool(true)},
      {"encoder", Amf0Value::of_string("Lumenark")},
  });
  RtmpMessage m;
  m.type = kDataAmf0;
  m.stream_id = stream_id_;
  m.payload = amf0_encode_all({Amf0Value::of_string("@setDataFrame"), Amf0Value::of_string("onMetaData"), object});
  std::vector<SessionResult> results;
  results.push_back(OutboundPacket{encoder_.encode(kDataChunkStream, m)});
  return results;
}

// The tag is copied into the message, so the caller's buffer is free again on return. The last
// argument has no effect on the packet. Before the server has accepted the publish this answers an
// error instead of a packet.
Result<SessionResult> RtmpClientSession::publish_video(std::span<const std::uint8_t> tag, std::uint32_t timestamp,
                                                       bool) {
  if (state_ != State::kPublishing) return invalid_state("video");
  RtmpMessage m{timestamp, kVideo, stream_id_, std::vector<std::uint8_t>(tag.begin(), tag.end())};
  return SessionResult{OutboundPacket{encoder_.encode(kVideoChunkStream, m)}};
}

Result<SessionResult> RtmpClientSession::publish_audio(std::span<const std::uint8_t> tag, std::uint32_t timestamp,
                                                       bool) {
  if (state_ != State::kPublishing) return invalid_state("audio");
  RtmpMessage m{timestamp, kAudio, stream_id_, std::vector<std::uint8_t>(tag.begin(), tag.end())};
  return SessionResult{OutboundPacket{encoder_.encode(kAudioChunkStream, m)}};
}

Result<std::vector<SessionResult>> RtmpClientSession::finish_publishing() {
  if (state_ != State::kPublishing) return invalid_state("finish");
  // Set at once, without waiting for an answer, so later video, sound or metadata calls are
  // refused.
  state_ = State::kFinished;
  std::vector<SessionResult> results;
  results.push_back(OutboundPacket{command(kCommandChunkStream, 0,
                                           {Amf0Value::of_string("deleteStream"),
                                            Amf0Value::of_number(next_transaction_++), Amf0Value::null(),
                                            Amf0Value::of_number(stream_id_)})});
  return results;
}

// Takes any amount of bytes, including part of a chunk, and may return several results or none.
// The caller must send the packets among them, or the connect and publish exchange stops.
Result<std::vector<SessionResult>> RtmpClientSession::handle_input(std::span<const std::uint8_t> bytes) {
  std::vector<RtmpMessage> messages;
  if (Status fed = decoder_.feed(bytes, messages); !fed.ok()) return session_error("chunk error", fed.message());
  std::vector<SessionResult> results;
  received_bytes_ += bytes.size();
  for (RtmpMessage& m : messages) LUMENARK_RETURN_IF_ERROR(handle_message(m, results));
  // Acknowledge once the server's window has been received since the last acknowledgement.
  if (peer_window_ != 0 && received_bytes_ - acknowledged_bytes_ >= peer_window_) {
    acknowledged_bytes_ = received_bytes_;
    RtmpMessage ack;
    ack.type = kAcknowledgement;
    // The field has 32 bits, so the reported count wraps while the comparison above uses the full
    // counter.
    put_u32_be(ack.payload, static_cast<std::uint32_t>(received_bytes_));
    results.push_back(OutboundPacket{encoder_.encode(kControlChunkStream, ack)});
  }
  return results;
}

Status RtmpClientSession::handle_message(RtmpMessage& m, std::vector<SessionResult>& out) {
  const std::span<const std::uint8_t> p(m.payload);
  switch (m.type) {
    case kSetChunkSize:
      return ok_status();  // the decoder applied it
    case kAbort:
      return ok_status();
    case kAcknowledgement:
      if (p.size() < 4) return session_error("invalid acknowledgement");
      out.push_back(RtmpEvent{AcknowledgementReceived{read_be(p.subspan(0, 4))}});
      return ok_status();
    case kWindowAckSize:
      if (p.size() < 4) return session_error("invalid window acknowledgement size");
      peer_window_ = read_be(p.subspan(0, 4));
      return ok_status();
    case kSetPeerBandwidth: {
      if (p.size() < 4) return session_error("invalid peer bandwidth");
      // Answer with our window, as the peer bandwidth message asks of us.
      RtmpMessage answer;
      answer.type = kWindowAckSize;
      put_u32_be(answer.payload, config_.window_ack_size);
      out.push_back(OutboundPacket{encoder_.encode(kControlChunkStream, answer)});
      return ok_status();
    }
    case kUserControl: {
      if (p.size() < 2) return session_error("invalid user control message");
      const std::uint32_t event = read_be(p.subspan(0, 2));
      if (event == 6 && p.size() >= 6) {  // ping request: answer with its time stamp
        RtmpMessage pong;
        pong.type = kUserControl;
        pong.payload = {0x00, 0x07};
        // Copies the four time bytes that follow the two-byte event number, unchanged, so the
        // server can match the reply to its ping.
        pong.payload.insert(pong.payload.end(), p.begin() + 2, p.begin() + 6);
        out.push_back(OutboundPacket{encoder_.encode(kControlChunkStream, pong)});
      }
      return ok_status();
    }
    case kCommandAmf0:
      return handle_command(m, out);
    default:
      // Message types this client has no use for are reported by number and don't end the session.
      out.push_back(UnhandleableMessage{m.type});
      return ok_status();
  }
}

// Moves the session along on the answers to its own requests and passes whatever it doesn't
// recognise to the caller as an event.
Status RtmpClientSession::handle_command(const RtmpMessage& m, std::vector<SessionResult>& out) {
  auto decoded = amf0_decode_all(m.payload);
  if (!decoded.ok()) return session_error("serialization error", decoded.message());
  std::vector<Amf0Value>& values = *decoded;
  if (values.empty() || values[0].type != Amf0Value::Type::kString) {
    out.push_back(RtmpEvent{UnhandledCommand{std::move(values)}});
    return ok_status();
  }
  // This refers into values, so it can't be used after values has been moved into an event.
  const std::string& name = values[0].string;
  const double transaction =
      values.size() > 1 && values[1].type == Amf0Value::Type::kNumber ? values[1].number : -1;
  // Looks through the values after the name and transaction number for the first object holding
  // key as a string, so it doesn't matter whether the details sit in the third or fourth place.
  // Empty when there is none.
  auto info_text = [&](std::string_view key) -> std::string {
    for (std::size_t i = 2; i < values.size(); ++i)
      if (const Amf0Value* v = values[i].find(key); v && v->type == Amf0Value::Type::kString) return v->string;
    return {};
  };

  // State and transaction number must both match, so a late or repeated answer can't move the
  // session a second time.
  if ((name == "_result" || name == "_error") && state_ == State::kConnecting && transaction == connect_transaction_) {
    if (name == "_result") {
      state_ = State::kConnected;
      out.push_back(RtmpEvent{ConnectionAccepted{}});
    } else {
      state_ = State::kFinished;
      out.push_back(RtmpEvent{ConnectionRejected{info_text("description")}});
    }
    return ok_status();
  }
  if (name == "_result" && state_ == State::kCreatingStream && transaction == create_stream_transaction_) {
    // A stream id that is not a whole number a message header can carry is a broken answer, and
    // converting it would be undefined.
    if (values.size() < 4 || values[3].type != Amf0Value::Type::kNumber || !(values[3].number >= 0) ||
        values[3].number > 4294967295.0 || values[3].number != std::floor(values[3].number))
      return session_error("invalid createStream answer");
    // The checks above also refuse NaN, for which the comparison with 0 is false, and infinity,
    // which exceeds the upper bound.
    stream_id_ = static_cast<std::uint32_t>(values[3].number);
    out.push_back(RtmpEvent{StreamCreated{stream_id_}});
    state_ = State::kPublishRequested;
    // The publish command follows in the same results, so the caller needs no further request; it
    // waits for the onStatus answer.
    out.push_back(OutboundPacket{command(kDataChunkStream, stream_id_,
                                         {Amf0Value::of_string("publish"), Amf0Value::of_number(next_transaction_++),
                                          Amf0Value::null(), Amf0Value::of_string(stream_key_),
                                          Amf0Value::of_string("live")})});
    return ok_status();
  }
  if (name == "onStatus") {
    const std::string code = info_text("code");
    // The start code counts only while the publish request is open. In another state, or with
    // another code, the caller gets the code as an event and the state stays as it was.
    if (code == "NetStream.Publish.Start" && state_ == State::kPublishRequested) {
      state_ = State::kPublishing;
      out.push_back(RtmpEvent{PublishAccepted{}});
    } else {
      out.push_back(RtmpEvent{StatusCode{code}});
    }
    return ok_status();
  }
  out.push_back(RtmpEvent{UnhandledCommand{std::move(values)}});
  return ok_status();
}

}  // namespace lumenark::rtmp
