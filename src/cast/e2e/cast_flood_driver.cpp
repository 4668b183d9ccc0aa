// A viewer that floods the cast service: UPDATE_STATE messages, one of a given size and then 15 of
// 256 bytes, as fast as the service reads them, for a given time, then one small last update "flood-done". Meanwhile the
// operator's phone sends two remote commands with the PIN: "flood-cmd-1" through
// /api/remote/command a third into the flood, "flood-cmd-2" on a /ws session of its own two thirds in.
// Usage: cast_flood_driver <port> <seconds> <message bytes> <pin>. Exits 0 when every send went
// through and both commands were accepted.
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "cast/testing/cast_clients.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cast_flood_driver <port> <seconds> <message bytes> <pin>\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const auto seconds = std::chrono::seconds(std::stoi(argv[2]));
  const std::size_t bytes = std::stoul(argv[3]);
  const std::string pin = argv[4];
  lumenark::cast::testing::WsClient viewer(port);
  if (!viewer.connected()) {
    std::fprintf(stderr, "E2E flood: no session\n");
    return 1;
  }
  // Each large update is followed by small ones, so that updates also come far faster than the
  // console's page takes events.
  const std::string message = R"({"type":"UPDATE_STATE","state":")" + std::string(bytes, 'f') + "\"}";
  const std::string small = R"({"type":"UPDATE_STATE","state":")" + std::string(256, 's') + "\"}";
  const auto end = std::chrono::steady_clock::now() + seconds;
  auto phone = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(seconds / 3);
    const auto reply = lumenark::cast::testing::http_post_json(
        port, "/api/remote/command", R"({"pin":")" + pin + R"(","action":"next","commandId":"flood-cmd-1"})");
    bool ok = reply.status == 200 && reply.body == R"({"ok":true})";
    std::this_thread::sleep_for(seconds / 3);
    lumenark::cast::testing::WsClient remote(port);
    ok = remote.connected() &&
         remote.send(R"({"type":"REMOTE_COMMAND","pin":")" + pin + R"(","action":"next","commandId":"flood-cmd-2"})") && ok;
    // Read until the relay reaches this session too (the flood's states come first), so that the
    // session does not close before the service has read the command.
    bool relayed = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!relayed && std::chrono::steady_clock::now() < give_up) {
      std::optional<std::string> text = remote.read(std::chrono::seconds(20));
      if (!text) break;
      relayed = text->find("flood-cmd-2") != std::string::npos;
    }
    ok = relayed && ok;
    std::printf("E2E flood: the phone's commands %s\n", ok ? "were accepted" : "FAILED");
    return ok;
  });
  std::size_t sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (!viewer.send(sent % 16 == 0 ? message : small)) {
      std::fprintf(stderr, "E2E flood: send %zu failed\n", sent);
      return 1;
    }
    ++sent;
  }
  if (!phone.get()) return 1;
  if (!viewer.send(R"({"type":"UPDATE_STATE","state":"flood-done"})")) return 1;
  // A closing handshake, not a bare close: the relayed commands wait unread here, and a socket closed
  // over unread bytes is reset, which would throw away what the service has not read yet.
  viewer.close();
  std::printf("E2E flood: sent %zu messages, one in 16 of %zu bytes\n", sent, bytes);
  return 0;
}
