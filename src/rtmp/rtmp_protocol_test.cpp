#include "rtmp/rtmp_protocol.h"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include <random>

#include "rtmp/testing/fake_server.h"

namespace lumenark::rtmp {
namespace {

using V = Amf0Value;

std::vector<std::uint8_t> server_hello(const std::vector<std::uint8_t>& c0c1) {
  std::vector<std::uint8_t> s{3};
  for (std::size_t i = 0; i < kHandshakePacketSize; ++i) s.push_back(static_cast<std::uint8_t>(i * 7));
  s.insert(s.end(), c0c1.begin() + 1, c0c1.end());
  return s;
}

TEST(Handshake, AnswersS1AndHandsBackWhatFollows) {
  RtmpHandshake hs;
  auto first = hs.first_packets();
  auto& c0c1 = std::get<std::vector<std::uint8_t>>(first);
  ASSERT_EQ(c0c1.size(), 1537u);
  EXPECT_EQ(c0c1[0], 3);
  EXPECT_EQ(std::vector<std::uint8_t>(c0c1.begin() + 5, c0c1.begin() + 9), std::vector<std::uint8_t>(4, 0));

  std::vector<std::uint8_t> s = server_hello(c0c1);
  s.insert(s.end(), {0xAA, 0xBB});  // the first chunk bytes after S2
  // Split inside S1 and inside S2.
  auto p1 = std::get<RtmpHandshake::Progress>(hs.process(std::span(s).subspan(0, 700)));
  EXPECT_FALSE(p1.completed);
  EXPECT_TRUE(p1.to_send.empty());
  auto p2 = std::get<RtmpHandshake::Progress>(hs.process(std::span(s).subspan(700, 1500)));
  EXPECT_FALSE(p2.completed);
  ASSERT_EQ(p2.to_send.size(), kHandshakePacketSize);  // C2: S1 with our read time
  EXPECT_EQ(std::vector<std::uint8_t>(p2.to_send.begin() + 8, p2.to_send.end()),
            std::vector<std::uint8_t>(s.begin() + 9, s.begin() + 1537));
  auto p3 = std::get<RtmpHandshake::Progress>(hs.process(std::span(s).subspan(2200)));
  EXPECT_TRUE(p3.completed);
  EXPECT_EQ(p3.remaining, (std::vector<std::uint8_t>{0xAA, 0xBB}));
  auto again = hs.process(std::span(s).subspan(0, 1));
  EXPECT_EQ(std::get<HandshakeError>(again).kind, HandshakeErrorKind::kAlreadyCompleted);
}

TEST(Handshake, RefusesAnotherVersion) {
  RtmpHandshake hs;
  (void)hs.first_packets();
  const std::uint8_t s0[] = {6};
  auto result = hs.process(s0);
  ASSERT_TRUE(std::holds_alternative<HandshakeError>(result));
  EXPECT_EQ(handshake_error_text(std::get<HandshakeError>(result)), "bad version");
}

RtmpMessage message(std::uint32_t ts, std::uint8_t type, std::uint32_t stream, std::size_t size, std::uint8_t seed) {
  RtmpMessage m{ts, type, stream, {}};
  for (std::size_t i = 0; i < size; ++i) m.payload.push_back(static_cast<std::uint8_t>(seed + i));
  return m;
}

void expect_same(const RtmpMessage& a, const RtmpMessage& b) {
  EXPECT_EQ(a.timestamp, b.timestamp);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.stream_id, b.stream_id);
  EXPECT_EQ(a.payload, b.payload);
}

TEST(Chunks, ReassembleAtEveryChunkSizeAndCut) {
  std::mt19937 random(7);
  for (std::uint32_t chunk : {1u, 128u, 4096u, 60000u}) {
    for (std::uint32_t ts : {0u, 1000u, 0xFFFFFEu, 0xFFFFFFu, 0x12345678u}) {
      for (std::uint32_t csid : {3u, 63u, 64u, 319u, 320u, 65599u}) {
        ChunkEncoder enc;
        enc.set_chunk_size(chunk);
        const RtmpMessage sent = message(ts, kVideo, 1, 9000, static_cast<std::uint8_t>(csid));
        const std::vector<std::uint8_t> bytes = enc.encode(csid, sent);
        ChunkDecoder dec;
        dec.set_chunk_size(chunk);
        std::vector<RtmpMessage> got;
        // Feed in pieces of random length, so headers and bodies are cut anywhere.
        for (std::size_t at = 0; at < bytes.size();) {
          const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 300);
          ASSERT_TRUE(dec.feed(std::span(bytes).subspan(at, n), got).ok());
          at += n;
        }
        ASSERT_EQ(got.size(), 1u) << chunk << " " << ts << " " << csid;
        expect_same(got[0], sent);
      }
    }
  }
}

// The largest message a header can describe (16 MiB less a byte) at the server's default chunk size
// and at ours, with and without extended time stamps, in the reads the receive pump makes and in one
// piece. It decodes in linear time: well within a second (copying the partial message at every
// chunk took minutes), and the bound is checked after every read so a slow decoder fails early.
TEST(Chunks, TheLargestMessageDecodesInLinearTime) {
  struct Case {
    std::uint32_t chunk, ts;
    std::size_t read;
  };
  const Case cases[] = {{128, 1000, 8192}, {128, 0x12345678, 8192}, {4096, 0, 8192}, {128, 7, SIZE_MAX}};
  for (const Case& c : cases) {
    ChunkEncoder enc;
    enc.set_chunk_size(c.chunk);
    const RtmpMessage sent = message(c.ts, kVideo, 1, 0xFFFFFF, 9);
    const std::vector<std::uint8_t> bytes = enc.encode(6, sent);
    ChunkDecoder dec;
    dec.set_chunk_size(c.chunk);
    std::vector<RtmpMessage> got;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min(c.read, bytes.size() - at);
      ASSERT_TRUE(dec.feed(std::span(bytes).subspan(at, n), got).ok());
      at += n;
      ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1))
          << "chunk size " << c.chunk << ": " << at << " of " << bytes.size() << " bytes";
    }
    ASSERT_EQ(got.size(), 1u) << c.chunk;
    expect_same(got[0], sent);
  }
}

// The chunks of one encoded message on a chunk stream below 64: a type 0 header, then type 3 ones.
std::vector<std::vector<std::uint8_t>> chunks_of(const std::vector<std::uint8_t>& bytes, std::size_t chunk,
                                                 bool extended) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t header = (out.empty() ? 12 : 1) + (extended ? 4 : 0);
    const std::size_t n = std::min(header + chunk, bytes.size() - at);
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

// Large messages on three chunk streams whose chunks take turns, as a server's video, sound and data
// would: each arrives whole and unmixed, in the order it completes, with its own header.
TEST(Chunks, InterleavedLargeMessagesKeepTheirOwnParts) {
  ChunkEncoder enc;
  const RtmpMessage video = message(0x01000000, kVideo, 1, 3 << 20, 1);  // extended time stamps
  const RtmpMessage data = message(40, kDataAmf0, 1, 1 << 20, 2);
  std::vector<RtmpMessage> audio;
  std::vector<std::vector<std::uint8_t>> audio_chunks;
  for (std::uint32_t i = 0; i < 200; ++i) {
    audio.push_back(message(40 + i, kAudio, 1, 300, static_cast<std::uint8_t>(i)));
    for (auto& chunk : chunks_of(enc.encode(4, audio.back()), 128, false)) audio_chunks.push_back(std::move(chunk));
  }
  const std::vector<std::vector<std::uint8_t>> lists[] = {
      chunks_of(enc.encode(6, video), 128, true), chunks_of(enc.encode(5, data), 128, false), audio_chunks};
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0;; ++i) {
    bool any = false;
    for (const auto& list : lists) {
      if (i >= list.size()) continue;
      bytes.insert(bytes.end(), list[i].begin(), list[i].end());
      any = true;
    }
    if (!any) break;
  }
  ChunkDecoder dec;
  std::vector<RtmpMessage> got;
  for (std::size_t at = 0; at < bytes.size(); at += 8192)
    ASSERT_TRUE(dec.feed(std::span(bytes).subspan(at, std::min<std::size_t>(8192, bytes.size() - at)), got).ok());
  ASSERT_EQ(got.size(), 202u);
  for (std::size_t i = 0; i < 200; ++i) expect_same(got[i], audio[i]);
  expect_same(got[200], data);
  expect_same(got[201], video);
}

// A peer that begins a message of 16 MiB on chunk stream after chunk stream and finishes none is
// cut off once their room passes its bound; the decoder never holds more than that, plus a read.
TEST(Chunks, UnfinishedMessagesOnManyStreamsAreBoundedTogether) {
  constexpr std::size_t kChunk = 64 * 1024;
  ChunkDecoder dec;
  dec.set_chunk_size(kChunk);
  std::vector<RtmpMessage> got;
  std::uint32_t begun = 0;
  Status fed = ok_status();
  for (std::uint32_t csid = 64; csid < 64 + 8000 && fed.ok(); ++csid) {
    const std::vector<std::uint8_t> bytes = testing::begun_message(csid, kChunk);
    // In the receive pump's reads.
    for (std::size_t at = 0; at < bytes.size() && fed.ok(); at += 8192) {
      fed = dec.feed(std::span(bytes).subspan(at, std::min<std::size_t>(8192, bytes.size() - at)), got);
      ASSERT_LE(dec.held_bytes(), kMaxUnfinishedBytes + kChunk + 8192 * 4) << "after " << begun << " messages begun";
    }
    if (fed.ok()) ++begun;
  }
  ASSERT_FALSE(fed.ok()) << "8000 messages begun and never refused";
  EXPECT_EQ(fed.message(), "the unfinished messages of the chunk streams passed 33554430 bytes");
  EXPECT_EQ(begun, kMaxUnfinishedBytes / kChunk);
  EXPECT_TRUE(got.empty());

  // Finished messages give their room back: the same streams, one message after another, pass.
  ChunkDecoder again;
  again.set_chunk_size(kChunk);
  ChunkEncoder enc;
  enc.set_chunk_size(kChunk);
  for (std::uint32_t csid = 64; csid < 64 + 600; ++csid) {
    ASSERT_TRUE(again.feed(enc.encode(csid, message(0, kVideo, 1, kChunk * 3, 1)), got).ok()) << csid;
  }
  EXPECT_EQ(got.size(), 600u);
}

TEST(Chunks, InterleavedStreamsAndRelativeHeaders) {
  // Hand-made chunks at size 4: csid 4 (two messages, the second with a type 1 header carrying a
  // delta, the third with a type 3 header repeating it), interleaved with csid 6.
  const std::vector<std::uint8_t> bytes = {
      0x04, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x06, 0x08, 0x01, 0x00, 0x00, 0x00, 1, 2, 3, 4,  // csid 4 fmt 0, ts 10, len 6
      0x06, 0x00, 0x00, 0x14, 0x00, 0x00, 0x02, 0x09, 0x01, 0x00, 0x00, 0x00, 9, 9,        // csid 6 fmt 0, ts 20, len 2
      0xC4, 5, 6,                                                                            // csid 4 fmt 3: rest
      0x44, 0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x08, 7,                                     // csid 4 fmt 1 delta 5
      0xC4, 8,                                                                               // csid 4 fmt 3: next, +5
      0x84, 0x00, 0x00, 0x02, 3,                                                             // csid 4 fmt 2 delta 2
  };
  ChunkDecoder dec;
  dec.set_chunk_size(4);
  std::vector<RtmpMessage> got;
  ASSERT_TRUE(dec.feed(bytes, got).ok());
  ASSERT_EQ(got.size(), 5u);
  expect_same(got[0], RtmpMessage{20, 9, 1, {9, 9}});
  expect_same(got[1], RtmpMessage{10, 8, 1, {1, 2, 3, 4, 5, 6}});
  expect_same(got[2], RtmpMessage{15, 8, 1, {7}});
  expect_same(got[3], RtmpMessage{20, 8, 1, {8}});
  expect_same(got[4], RtmpMessage{22, 8, 1, {3}});
}

TEST(Chunks, ExtendedTimeStampIsRepeatedOnEveryChunk) {
  ChunkEncoder enc;
  enc.set_chunk_size(4);
  const std::vector<std::uint8_t> bytes = enc.encode(4, message(0x01000000, kAudio, 1, 6, 0));
  const std::vector<std::uint8_t> expected = {
      0x04, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x06, 0x08, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 1, 2, 3,
      0xC4, 0x01, 0x00, 0x00, 0x00, 4, 5};
  EXPECT_EQ(bytes, expected);
}

TEST(Chunks, SetChunkSizeAppliesToTheNextChunk) {
  ChunkEncoder enc;
  RtmpMessage size{0, kSetChunkSize, 0, {0, 0, 0x10, 0}};
  std::vector<std::uint8_t> bytes = enc.encode(2, size);
  enc.set_chunk_size(4096);
  const RtmpMessage big = message(5, kVideo, 1, 3000, 1);
  const std::vector<std::uint8_t> more = enc.encode(6, big);
  bytes.insert(bytes.end(), more.begin(), more.end());
  ChunkDecoder dec;
  std::vector<RtmpMessage> got;
  ASSERT_TRUE(dec.feed(bytes, got).ok());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(dec.chunk_size(), 4096u);
  expect_same(got[1], big);
  // A continuation on a chunk stream that never began is refused, as is a chunk size of 0.
  ChunkDecoder fresh;
  const std::uint8_t orphan[] = {0xC7, 1, 2};
  EXPECT_FALSE(fresh.feed(orphan, got).ok());
  ChunkDecoder zero;
  const std::vector<std::uint8_t> zero_size = enc.encode(2, RtmpMessage{0, kSetChunkSize, 0, {0, 0, 0, 0}});
  EXPECT_FALSE(zero.feed(zero_size, got).ok());
}

// The session against scripted server messages.
struct Wire {
  ChunkEncoder server;
  ChunkDecoder client_side;
  Wire() { client_side.set_chunk_size(4096); }
  std::vector<std::uint8_t> command(std::uint32_t stream, const std::vector<V>& values) {
    return server.encode(3, RtmpMessage{0, kCommandAmf0, stream, amf0_encode_all(values)});
  }
  // Messages in the client's outbound packets.
  std::vector<RtmpMessage> sent(const std::vector<SessionResult>& results) {
    std::vector<RtmpMessage> out;
    for (const auto& r : results)
      if (auto* p = std::get_if<OutboundPacket>(&r)) EXPECT_TRUE(client_side.feed(p->bytes, out).ok());
    return out;
  }
};

std::vector<RtmpEvent> events(const std::vector<SessionResult>& results) {
  std::vector<RtmpEvent> out;
  for (const auto& r : results)
    if (auto* e = std::get_if<RtmpEvent>(&r)) out.push_back(*e);
  return out;
}

TEST(ClientSession, ConnectCreateStreamAndPublish) {
  SessionConfig config;
  config.tc_url = "rtmp://server/live";
  auto created = RtmpClientSession::create(config);
  ASSERT_TRUE(created.ok());
  RtmpClientSession session = std::move(created->first);
  Wire wire;
  wire.client_side.set_chunk_size(128);
  auto first = wire.sent(created->second);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].type, kSetChunkSize);
  EXPECT_EQ(first[0].payload, (std::vector<std::uint8_t>{0, 0, 0x10, 0}));

  auto connect = wire.sent(*session.request_connection("live"));
  ASSERT_EQ(connect.size(), 1u);
  auto values = *amf0_decode_all(connect[0].payload);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].string, "connect");
  EXPECT_EQ(values[1].number, 1.0);
  EXPECT_EQ(values[2].find("app")->string, "live");
  EXPECT_EQ(values[2].find("flashVer")->string, "WIN 23,0,0,207");
  EXPECT_EQ(values[2].find("objectEncoding")->number, 0.0);
  EXPECT_EQ(values[2].find("tcUrl")->string, "rtmp://server/live");

  // Window and bandwidth first: the session answers the bandwidth with its window.
  std::vector<std::uint8_t> in = wire.server.encode(2, RtmpMessage{0, kWindowAckSize, 0, {0, 0, 0x10, 0}});
  auto bw = wire.server.encode(2, RtmpMessage{0, kSetPeerBandwidth, 0, {0, 0, 0x10, 0, 2}});
  in.insert(in.end(), bw.begin(), bw.end());
  auto result = wire.command(0, {V::of_string("_result"), V::of_number(1), V::null(),
                                 V::of_object({{"code", V::of_string("NetConnection.Connect.Success")}})});
  in.insert(in.end(), result.begin(), result.end());
  auto answered = session.handle_input(in);
  ASSERT_TRUE(answered.ok());
  auto out = wire.sent(*answered);
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out[0].type, kWindowAckSize);
  auto ev = events(*answered);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ConnectionAccepted>(ev[0]));

  auto create_stream = wire.sent(*session.request_publishing("K"));
  ASSERT_EQ(create_stream.size(), 1u);
  EXPECT_EQ((*amf0_decode_all(create_stream[0].payload))[0].string, "createStream");
  auto stream = session.handle_input(wire.command(0, {V::of_string("_result"), V::of_number(2), V::null(), V::of_number(5)}));
  ASSERT_TRUE(stream.ok());
  auto publish = wire.sent(*stream);
  ASSERT_EQ(publish.size(), 1u);
  EXPECT_EQ(publish[0].stream_id, 5u);
  auto pv = *amf0_decode_all(publish[0].payload);
  EXPECT_EQ(pv[0].string, "publish");
  EXPECT_EQ(pv[3].string, "K");
  EXPECT_EQ(pv[4].string, "live");

  EXPECT_FALSE(session.publish_video(std::vector<std::uint8_t>{1}, 0, false).ok());  // not yet publishing
  auto start = session.handle_input(wire.command(5, {V::of_string("onStatus"), V::of_number(0), V::null(),
                                                     V::of_object({{"code", V::of_string("NetStream.Publish.Start")}})}));
  ASSERT_TRUE(start.ok());
  ASSERT_EQ(events(*start).size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PublishAccepted>(events(*start)[0]));
  EXPECT_EQ(session.state(), RtmpClientSession::State::kPublishing);

  auto video = session.publish_video(std::vector<std::uint8_t>{0x17, 1}, 250, false);
  auto video_msgs = wire.sent({*video});
  ASSERT_EQ(video_msgs.size(), 1u);
  EXPECT_EQ(video_msgs[0].type, kVideo);
  EXPECT_EQ(video_msgs[0].timestamp, 250u);
  EXPECT_EQ(video_msgs[0].stream_id, 5u);
  auto done = wire.sent(*session.finish_publishing());
  EXPECT_EQ((*amf0_decode_all(done[0].payload))[0].string, "deleteStream");
}

TEST(ClientSession, RefusesACreateStreamAnswerWhoseStreamIdIsNoMessageStreamId) {
  for (double id : {-1.0, 1.5, 4294967296.0, 5.25521e+180, std::nan("")}) {
    auto created = RtmpClientSession::create({});
    RtmpClientSession session = std::move(created->first);
    Wire wire;
    (void)session.request_connection("live");
    ASSERT_TRUE(session
                    .handle_input(wire.command(0, {V::of_string("_result"), V::of_number(1), V::null(),
                                                   V::of_object({{"code", V::of_string("NetConnection.Connect.Success")}})}))
                    .ok());
    (void)session.request_publishing("K");
    auto answer = session.handle_input(wire.command(0, {V::of_string("_result"), V::of_number(2), V::null(), V::of_number(id)}));
    EXPECT_FALSE(answer.ok()) << id;
  }
}

TEST(ClientSession, RefusalsPingsAndAcknowledgements) {
  auto created = RtmpClientSession::create({});
  RtmpClientSession session = std::move(created->first);
  Wire wire;
  (void)session.request_connection("live");
  // A ping request is answered with the same time stamp.
  auto ping = session.handle_input(wire.server.encode(2, RtmpMessage{0, kUserControl, 0, {0, 6, 1, 2, 3, 4}}));
  auto pong = wire.sent(*ping);
  ASSERT_EQ(pong.size(), 1u);
  EXPECT_EQ(pong[0].payload, (std::vector<std::uint8_t>{0, 7, 1, 2, 3, 4}));
  // An unknown command is handed on whole; _error on connect is a rejection with its description.
  auto other = session.handle_input(wire.command(0, {V::of_string("onBWDone"), V::of_number(0)}));
  ASSERT_EQ(events(*other).size(), 1u);
  EXPECT_EQ(std::get<UnhandledCommand>(events(*other)[0]).values[0].string, "onBWDone");
  auto error = session.handle_input(wire.command(0, {V::of_string("_error"), V::of_number(1), V::null(),
                                                     V::of_object({{"description", V::of_string("no app")}})}));
  ASSERT_EQ(events(*error).size(), 1u);
  EXPECT_EQ(std::get<ConnectionRejected>(events(*error)[0]).description, "no app");

  // After the server's window of bytes has come in, one acknowledgement of the total.
  auto second = RtmpClientSession::create({});
  RtmpClientSession acks = std::move(second->first);
  Wire w2;
  auto window = acks.handle_input(w2.server.encode(2, RtmpMessage{0, kWindowAckSize, 0, {0, 0, 0, 100}}));
  EXPECT_TRUE(w2.sent(*window).empty());
  auto filler = acks.handle_input(w2.server.encode(4, message(0, kAudio, 1, 120, 0)));
  auto ack = w2.sent(*filler);
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].type, kAcknowledgement);
  EXPECT_EQ(ack[0].payload, (std::vector<std::uint8_t>{0, 0, 0, 16 + 12 + 120}));
}

}  // namespace
}  // namespace lumenark::rtmp
