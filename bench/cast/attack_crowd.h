// The hostile crowd of the attack bench: every attack on the open network at once, each from
// addresses of its own on loopback, run in a child process forked before the service starts (so the
// service's memory and descriptors are its own). One thread per attack, each a loop over
// non-blocking sockets; a connection the service closes comes back two seconds later. What the crowd
// did is counted in memory shared with the parent. Only the child calls run_attack_crowd.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumenark::cast::bench {

// How many of each the crowd holds; scaled() shrinks every count alike (at least 1 of each).
struct CrowdPlan {
  int busy_addresses = 32;  // pipelining GET /api/health, reading 8 KiB every 10 s
  int busy_per_address = 64;
  int busy_pipelined = 400;
  int session_addresses = 16;  // /ws sessions that read and ping
  int sessions_per_address = 64;
  int media_addresses = 16;        // GETs of unknown /media ids, a connection each
  int media_per_second = 137;      // 4,096 in 30 s
  int unfinished_sessions = 1000;  // 15 x 64 KiB continuation frames, no FIN
  int unfinished_addresses = 20;
  std::size_t state_bytes = 1040000;  // the live state a viewer sets without a PIN
  int slow_readers = 2048;            // pipelining 50 GET /api/sync/state, reading 8 KiB every 10 s
  int slow_reader_addresses = 32;
  int slow_pipelined = 50;
  int searchers = 64;  // 33-word viewer searches, 4 pipelined each second
  int searcher_addresses = 8;
  int early_wrong_pins = 30;  // from as many addresses, before the rest; then one every 200 ms

  CrowdPlan scaled(double factor) const;
  // Descriptors the crowd holds at most: every link, media connections for their ten seconds, the
  // wrong PINs sent at once.
  int descriptors() const;
};

// What the crowd did, in memory shared by both processes.
struct CrowdCounts {
  std::atomic<long> connects{0};
  std::atomic<long> closed_by_service{0};  // ended by the service (end of stream, reset, refused)
  std::atomic<long> upgraded{0};           // "101" seen on /ws
  std::atomic<long> refused_503{0};        // "503" seen at the head of an answer
  std::atomic<long> media_requests{0};
  std::atomic<long> searches{0};
  std::atomic<long> wrong_pins{0};
  std::atomic<long> bytes_read{0};
};

// Runs every attack against the service on `port` until the process is killed.
[[noreturn]] void run_attack_crowd(std::uint16_t port, const CrowdPlan& plan, CrowdCounts& counts);

}  // namespace lumenark::cast::bench
