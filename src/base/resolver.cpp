/*
 * Turns a host name into addresses while keeping the caller's wait bounded. resolve_host first
 * tries a numeric parse, then joins or starts a detached thread listed in a process-wide table,
 * and waits on the Lookup they share. The thread takes its entry out of the table before it stores
 * the answer and wakes the waiters, whose shared pointers keep the Lookup alive. The table's mutex
 * and a Lookup's mutex are never held together.
 */
#include "base/resolver.h"

#include <netdb.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

namespace lumenark {
namespace {

using Clock = ResolverClock;
using Answer = Result<std::vector<ResolvedAddress>>;

// The longest sleep between two calls of a caller's stop, which has no way to wake the waiter
// itself.
constexpr std::chrono::milliseconds kStopLook{50};

Answer from_getaddrinfo(const std::string& host, std::uint16_t port, int socket_type, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socket_type;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code != 0) {
    // errno carries the reason only for EAI_SYSTEM; the other codes have their own texts.
    return fail(code == EAI_SYSTEM ? std::system_category().message(errno) : std::string(::gai_strerror(code)));
  }
  std::vector<ResolvedAddress> found;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Keeps the copy below within the bounds of r.address.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress r;
    std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
    r.length = a->ai_addrlen;
    r.family = a->ai_family;
    found.push_back(r);
  }
  ::freeaddrinfo(list);
  return found;
}


// One name being looked up; shared by its thread and every caller waiting on it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_changed;
  std::optional<Answer> answer;  // guarded by mutex
};

using Key = std::tuple<std::string, std::uint16_t, int>;

struct Lookups {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<Lookup>> running;  // guarded by mutex
  ResolveFunction resolve;                         // guarded by mutex; empty: the system's
};

Lookups& lookups() {
  static Lookups* all = new Lookups();  // lives to the process end, past abandoned look-ups
  return *all;
}

}  // namespace

Result<std::vector<ResolvedAddress>> system_resolve(const std::string& host, std::uint16_t port, int socket_type) {
  return from_getaddrinfo(host, port, socket_type, 0);
}

// Affects look-ups started later; a running one keeps the copy it was given.
void set_resolve_function(ResolveFunction resolve) {
  Lookups& all = lookups();
  std::lock_guard lock(all.mutex);
  all.resolve = std::move(resolve);
}

std::size_t lookups_in_flight() {
  Lookups& all = lookups();
  std::lock_guard lock(all.mutex);
  return all.running.size();
}

Answer resolve_host(const std::string& host, std::uint16_t port, int socket_type, Clock::time_point deadline,
                    const std::function<bool()>& stop) {
  // A literal needs no name server.
  if (Answer literal = from_getaddrinfo(host, port, socket_type, AI_NUMERICHOST); literal.ok()) return literal;

  Lookups& all = lookups();
  std::shared_ptr<Lookup> lookup;
  {
    std::lock_guard lock(all.mutex);
    const Key key{host, port, socket_type};
    auto found = all.running.find(key);
    if (found != all.running.end()) {
      lookup = found->second;
    } else {
      // Only a new name meets the limit; joining a running look-up needs no thread.
      if (all.running.size() >= kMaxLookupsInFlight) return fail(kTooManyLookups);
      lookup = std::make_shared<Lookup>();
      ResolveFunction resolve = all.resolve ? all.resolve : ResolveFunction(system_resolve);
      try {
        std::thread([lookup, key, resolve = std::move(resolve)] {
          Answer answer = fail("name look-up failed");
          try {
            answer = resolve(std::get<0>(key), std::get<1>(key), std::get<2>(key));
          } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the process, so it becomes the
            // answer instead.
            answer = fail(e.what());
          }
          {
            Lookups& all = lookups();
            std::lock_guard lock(all.mutex);
            auto mine = all.running.find(key);
            // Answers are not cached: once the entry is gone, the next call for this key starts a
            // fresh look-up.
            if (mine != all.running.end() && mine->second == lookup) all.running.erase(mine);
          }
          std::lock_guard lock(lookup->mutex);
          lookup->answer = std::move(answer);
          lookup->done_changed.notify_all();
        }).detach();
      } catch (const std::system_error& e) {
        // Nothing is in the table yet, so no later caller can join a look-up that has no thread.
        return fail(e.what());
      }
      // The table is still locked, so even a thread that finishes at once cannot look for its
      // entry before it is added.
      all.running.emplace(key, lookup);
    }
  }

  std::unique_lock lock(lookup->mutex);
  for (;;) {
    // Copied, not moved, because other waiters may read the same answer. Checked before the
    // deadline, so an answer already there wins over a deadline just passed.
    if (lookup->answer) return *lookup->answer;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return fail(kLookupTookTooLong);
    if (stop) {
      // Runs the caller's code unlocked, so a slow stop does not keep the thread from storing its
      // answer.
      lock.unlock();
      const bool stopped = stop();
      lock.lock();
      if (stopped) return fail(kLookupStopped);
      // The answer may have arrived while unlocked; its notification is then past, and waiting
      // would only lose time.
      if (lookup->answer) continue;
    }
    lookup->done_changed.wait_until(lock, stop ? std::min(deadline, now + kStopLook) : deadline);
  }
}

}  // namespace lumenark
