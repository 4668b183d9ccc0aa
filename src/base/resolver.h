// Host-name look-ups that end when their caller wants them to. The system's resolver cannot be
// interrupted, so a name is looked up on a thread of its own and the caller waits only until its
// deadline or its stop: an abandoned look-up finishes by itself and its answer is dropped. Look-ups
// of the same name, port and socket type that overlap share one thread. Address literals are
// answered at once, on the caller's thread. Every function may be called from any thread.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lumenark {

struct ResolvedAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0;
};

using ResolverClock = std::chrono::steady_clock;

// Said when the deadline passed before the resolver answered.
inline constexpr char kLookupTookTooLong[] = "the name look-up took too long";
// Said when a stop ended the wait.
inline constexpr char kLookupStopped[] = "the name look-up was stopped";
// Look-ups of names still running at once, abandoned ones included; past it a new name is refused
// at once (kTooManyLookups) rather than given another thread.
inline constexpr std::size_t kMaxLookupsInFlight = 64;
inline constexpr char kTooManyLookups[] = "too many name look-ups are still running";

// The addresses of `host` for `port` and `socket_type` (SOCK_STREAM or SOCK_DGRAM), in the order the
// resolver gave them, or the resolver's text for its failure. Gives up at `deadline`, and within
// about 50 ms of `stop` answering true (checked while waiting).
[[nodiscard]] Result<std::vector<ResolvedAddress>> resolve_host(const std::string& host, std::uint16_t port,
                                                                int socket_type, ResolverClock::time_point deadline,
                                                                const std::function<bool()>& stop = {});

// What runs on the look-up thread in place of the system's resolver (tests: a slow or scripted
// name server). An empty function restores the system's.
using ResolveFunction =
    std::function<Result<std::vector<ResolvedAddress>>(const std::string& host, std::uint16_t port, int socket_type)>;
void set_resolve_function(ResolveFunction resolve);
// The system's own look-up, on the calling thread and without a deadline (what the look-up
// thread runs when no function is set; a stand-in passes the names it does not hold to it).
[[nodiscard]] Result<std::vector<ResolvedAddress>> system_resolve(const std::string& host, std::uint16_t port,
                                                                  int socket_type);

// Look-up threads still running (tests wait for abandoned ones to end).
std::size_t lookups_in_flight();

}  // namespace lumenark
