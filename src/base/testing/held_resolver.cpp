/*
 * Installs a resolve function that parks look-up threads for held names on a condition variable,
 * then answers with the IPv4 loopback address and the asked port. The destructor releases them,
 * waits for running look-ups to drain and only then restores the system's resolver.
 */
#include "base/testing/held_resolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/resolver.h"

namespace lumenark::testing {

HeldResolver::HeldResolver() {
  set_resolve_function([this](const std::string& host, std::uint16_t port,
                              int socket_type) -> Result<std::vector<ResolvedAddress>> {
    const std::string suffix = kHeldSuffix;
    // The size is tested first because the subtraction would wrap round for a shorter host.
    if (host.size() < suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return system_resolve(host, port, socket_type);
    }
    // Counted before the wait, so asked() includes look-ups still held.
    ++asked_;
    {
      std::unique_lock lock(mutex_);
      released_changed_.wait(lock, [&] { return released_; });
    }
    ResolvedAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
    a.family = AF_INET;
    return std::vector<ResolvedAddress>{a};
  });
}

HeldResolver::~HeldResolver() {
  release();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lookups_in_flight() != 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  set_resolve_function({});
}

void HeldResolver::release() {
  std::lock_guard lock(mutex_);
  // Stays set, so held names asked later are answered without waiting.
  released_ = true;
  released_changed_.notify_all();
}

}  // namespace lumenark::testing
