// What a server sends, fed to the client session in pieces: the chunk streams, control messages,
// AMF0 commands. The first byte sets the piece length so cuts land anywhere.
#include <cstddef>
#include <cstdint>
#include <span>

#include "rtmp/rtmp_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumenark::rtmp;
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  auto created = RtmpClientSession::create({});
  if (!created.ok()) return 0;
  RtmpClientSession session = std::move(created->first);
  (void)session.request_connection("live");
  while (!bytes.empty()) {
    const std::size_t n = std::min(piece, bytes.size());
    if (!session.handle_input(bytes.subspan(0, n)).ok()) break;
    bytes = bytes.subspan(n);
    if (session.state() == RtmpClientSession::State::kConnected) (void)session.request_publishing("key");
  }
  (void)amf0_decode_all(std::span<const std::uint8_t>(data, size));
  return 0;
}
