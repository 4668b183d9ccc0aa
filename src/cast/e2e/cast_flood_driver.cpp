// A viewer that floods the cast service: UPDATE_STATE messages of a given size, as fast as the
// service reads them, for a given time, then one small last update "flood-done".
// Usage: cast_flood_driver <port> <seconds> <message bytes>. Exits 0 when every send went through.
#include <chrono>
#include <cstdio>
#include <string>

#include "cast/testing/cast_clients.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cast_flood_driver <port> <seconds> <message bytes>\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const auto seconds = std::chrono::seconds(std::stoi(argv[2]));
  const std::size_t bytes = std::stoul(argv[3]);
  lumenark::cast::testing::WsClient viewer(port);
  if (!viewer.connected()) {
    std::fprintf(stderr, "E2E flood: no session\n");
    return 1;
  }
  const std::string message = R"({"type":"UPDATE_STATE","state":")" + std::string(bytes, 'f') + "\"}";
  const auto end = std::chrono::steady_clock::now() + seconds;
  std::size_t sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (!viewer.send(message)) {
      std::fprintf(stderr, "E2E flood: send %zu failed\n", sent);
      return 1;
    }
    ++sent;
  }
  if (!viewer.send(R"({"type":"UPDATE_STATE","state":"flood-done"})")) return 1;
  std::printf("E2E flood: sent %zu messages of %zu bytes\n", sent, bytes);
  return 0;
}
