// What a hostile viewer on loopback can hold, against real clients: answers that are not read,
// oversized heads and unreadable queries, large WebSocket texts, floods of connections, busy and
// idle connections and sessions at their caps, half-sent heads, bodies held from one address or
// trickled, sound listeners that stop reading, and the log lines of refusals. Limits are small and times short; memory is the
// process's own resident size.
#include <utility>  // before Asio

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_bus.h"
#include "cast/cast_server.h"
#include "cast/live_sync.h"
#include "cast/media_relay.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/cast_server_fixture.h"
#include "cast/testing/fake_app.h"
#include "shell/plugins/log/log.h"

namespace lumenark::cast {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::http_post_json;
using testing::eventually;
using testing::post;
using testing::RawClient;

// The resident size in MB, after the allocator has given back what it keeps free.
double resident_mb() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + testing::kConnectAgent + "\r\n\r\n";
}

std::string upgrade(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + testing::kConnectAgent +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

testing::HttpReply http_get_from(std::uint16_t port, const std::string& source) {
  testing::HttpCall call;
  call.target = "/api/health";
  call.source = source;
  return testing::http_call(port, call);
}

class CastBoundsTest : public testing::CastServerFixture {
 protected:
  void store(const std::string& id, const std::string& bytes) {
    shell::Bytes body(bytes.begin(), bytes.end());
    ASSERT_TRUE(store_cast_media(*server, id, std::string("image/png"), Result<const shell::Bytes*>(&body)).ok());
  }
};

TEST_F(CastBoundsTest, MediaAnswersWriteFromTheStoredItemWithinTheUnsentBudget) {
  CastSettings s = settings();
  s.limits.unsent_budget_bytes = 40u << 20;
  const std::uint16_t port = start(s);
  const std::string item(protocol::kMaxMediaBytes, 'a');
  store("a", item);
  store("b", std::string(protocol::kMaxMediaBytes, 'b'));

  const double before = resident_mb();
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 24; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port, "127.0.0." + std::to_string(2 + i / 8)));
    ASSERT_TRUE(stalled.back()->send(get("/media/a")));
    ASSERT_TRUE(starts_with(stalled.back()->read(10s, "\r\n\r\n"), "HTTP/1.1 200"));
  }
  EXPECT_LT(resident_mb() - before, 300.0) << "answers copied the item";
  EXPECT_EQ(shared->unsent.held(), item.size());

  // Another large answer would pass the budget and waits for room; one more of the held item costs
  // nothing new.
  RawClient waiting(port);
  ASSERT_TRUE(waiting.send(get("/media/b")));
  ASSERT_TRUE(eventually([&] { return shared->unsent.waiting() == 1; }));
  testing::HttpReply again = testing::http_get(port, "/media/a");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == item) << "the answer's bytes are not the item's";
  EXPECT_EQ(shared->unsent.held(), item.size());

  stalled.clear();
  EXPECT_TRUE(starts_with(waiting.read(20s, "\r\n\r\n"), "HTTP/1.1 200"));
}

// Answers of a connection read one after another: status and body of each, in order, until
// `count` are complete or `limit` passes.
struct ReadAnswer {
  int status = 0;
  std::string body;
};
std::vector<ReadAnswer> read_answers(RawClient& client, std::size_t count, std::chrono::seconds limit) {
  std::vector<ReadAnswer> answers;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
    const std::size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::string head = got.substr(0, head_end);
      std::size_t length = 0;
      const std::size_t at = head.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
      if (got.size() >= head_end + 4 + length) {
        answers.push_back({std::stoi(head.substr(9, 3)), got.substr(head_end + 4, length)});
        got.erase(0, head_end + 4 + length);
        continue;
      }
    }
    const std::string more = client.read(1s, std::string());
    if (more.empty() && !client.connected()) break;
    got += more;
  }
  return answers;
}

// Slow readers pipelining the live state hold it once; past the budget a new answer waits for room
// (its connection reads nothing further) rather than being refused, and once the readers read they
// get every answer, in order, none refused.
TEST_F(CastBoundsTest, PipelinedAnswersWaitForRoomAndAllArriveOnceRead) {
  CastSettings s = settings();
  s.limits.unsent_budget_bytes = 1500000;
  s.limits.unsent_budget_per_address_bytes = 1500000;
  const std::uint16_t port = start(s);
  auto publish = [&](char fill) {
    publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"text":")" + std::string(1040000, fill) + R"("}})");
  };
  const std::string first = R"({"text":")" + std::string(1040000, 'a') + R"("})";
  const std::string second = R"({"text":")" + std::string(1040000, 'b') + R"("})";
  publish('a');
  ASSERT_TRUE(eventually([&] { return sync_state_body(*shared) == first; }, 30s));

  constexpr int kReaders = 8;
  constexpr std::size_t kRequests = 8;
  std::string pipelined;
  for (std::size_t i = 0; i < kRequests; ++i) pipelined += get("/api/sync/state");
  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<RawClient>(port, "127.0.0." + std::to_string(2 + i)));
    ASSERT_TRUE(readers.back()->send(pipelined));
  }
  // Every reader has an answer out that the kernel would not take, all of them written from the one
  // stored state.
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < kReaders; ++i) {
      if (shared->unsent.held_by("127.0.0." + std::to_string(2 + i)) != first.size()) return false;
    }
    return true;
  }, 30s));
  EXPECT_EQ(shared->unsent.held(), first.size()) << "each answer held a copy of the state";
  publish('b');
  ASSERT_TRUE(eventually([&] { return sync_state_body(*shared) == second; }, 30s));
  RawClient late(port, "127.0.0.20");
  ASSERT_TRUE(late.send(get("/api/sync/state")));
  ASSERT_TRUE(eventually([&] { return shared->unsent.waiting() >= 1; }, 30s));
  EXPECT_LE(shared->unsent.held(), s.limits.unsent_budget_bytes);

  std::vector<std::vector<ReadAnswer>> got(kReaders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] { got[i] = read_answers(*readers[i], kRequests, 60s); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kReaders; ++i) {
    ASSERT_EQ(got[i].size(), kRequests) << "reader " << i;
    bool newer = false;
    for (const ReadAnswer& answer : got[i]) {
      ASSERT_EQ(answer.status, 200) << "reader " << i;
      ASSERT_TRUE(answer.body == first || answer.body == second) << "reader " << i;
      // Answers come in the order asked: once one has the newer state, none after has the older.
      if (newer) EXPECT_TRUE(answer.body == second) << "reader " << i;
      newer = answer.body == second;
    }
  }
  std::vector<ReadAnswer> last = read_answers(late, 1, 30s);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].status, 200);
  EXPECT_TRUE(last[0].body == second);
  EXPECT_TRUE(eventually([&] { return shared->unsent.held() == 0 && shared->unsent.waiting() == 0; }, 30s));
}

// An answer that finds no room for the idle limit closes its connection unanswered, so a peer that
// never reads cannot keep others waiting for ever.
TEST_F(CastBoundsTest, AnAnswerWaitingForRoomPastTheIdleLimitClosesItsConnection) {
  CastSettings s = settings();
  s.limits.unsent_budget_bytes = 1500000;
  s.limits.keep_alive_idle = 1s;
  const std::uint16_t port = start(s);
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":")" + std::string(1040000, 'a') + R"("})");
  ASSERT_TRUE(eventually([&] { return sync_state_body(*shared).size() > 1000000; }, 30s));
  std::string pipelined;
  for (int i = 0; i < 8; ++i) pipelined += get("/api/sync/state");
  RawClient stalled(port, "127.0.0.2");
  ASSERT_TRUE(stalled.send(pipelined));
  ASSERT_TRUE(eventually([&] { return shared->unsent.held() > 1000000; }, 30s));
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":")" + std::string(1040000, 'b') + R"("})");
  ASSERT_TRUE(eventually([&] { return sync_state_body(*shared).find('b') != std::string::npos; }, 30s));

  RawClient waiting(port, "127.0.0.3");
  ASSERT_TRUE(waiting.send(get("/api/sync/state")));
  ASSERT_TRUE(eventually([&] { return shared->unsent.waiting() == 1; }, 30s));
  EXPECT_EQ(waiting.read(20s), "") << "an answer passed the budget";
  EXPECT_TRUE(waiting.closed_by_server(1s));
  EXPECT_EQ(shared->unsent.waiting(), 0u);
  EXPECT_GT(shared->unsent.held(), 1000000u) << "the stalled reader's answer was let go";
}

TEST_F(CastBoundsTest, AConnectionTakenAwayWhileItsAnswerWaitsForRoomGivesItsPlaceBackAtOnce) {
  CastSettings s = settings();
  s.limits.unsent_budget_bytes = 1500000;
  s.limits.max_connections = 3;
  s.limits.keep_alive_idle = std::chrono::hours(1);
  s.http_idle_timeout = std::chrono::hours(1);
  const std::uint16_t port = start(s);
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":")" + std::string(1040000, 'a') + R"("})");
  ASSERT_TRUE(eventually([&] { return sync_state_body(*shared).size() > 1000000; }, 30s));
  std::string pipelined;
  for (int i = 0; i < 8; ++i) pipelined += get("/api/sync/state");
  RawClient stalled(port, "127.0.0.4");
  ASSERT_TRUE(stalled.send(pipelined));
  ASSERT_TRUE(eventually([&] { return shared->unsent.held() > 1000000; }, 30s));
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":")" + std::string(1040000, 'b') + R"("})");
  ASSERT_TRUE(eventually([&] { return sync_state_body(*shared).find('b') != std::string::npos; }, 30s));
  RawClient first(port, "127.0.0.2"), second(port, "127.0.0.2");
  ASSERT_TRUE(first.send(get("/api/sync/state")));
  ASSERT_TRUE(eventually([&] { return shared->unsent.waiting() == 1; }, 30s));
  ASSERT_TRUE(second.send(get("/api/sync/state")));
  ASSERT_TRUE(eventually([&] { return shared->unsent.waiting() == 2; }, 30s));

  // The address holding the most gives up its oldest, whose answer has waited: its place comes back
  // at once, not after the idle limit. (The newcomer's own answer queues for room behind the other.)
  RawClient newcomer(port, "127.0.0.3");
  ASSERT_TRUE(newcomer.send(get("/api/health")));
  EXPECT_TRUE(first.closed_by_server(20s));
  EXPECT_TRUE(eventually([&] { return open_connections() == 3; }, 20s)) << open_connections() << " open";
}

TEST_F(CastBoundsTest, AnAnswerItsClientTakesNothingOfIsClosed) {
  CastSettings s = settings();
  s.limits.stalled_answer = 300ms;
  const std::uint16_t port = start(s);
  store("a", std::string(protocol::kMaxMediaBytes, 'a'));
  RawClient stalled(port);
  ASSERT_TRUE(stalled.send(get("/media/a")));
  ASSERT_TRUE(eventually([&] { return shared->unsent.held() > 0; }));
  // The client never reads: the server gives up on it and lets the item go.
  EXPECT_TRUE(eventually([&] { return open_connections() == 0 && shared->unsent.held() == 0; }));
}

TEST_F(CastBoundsTest, OversizedHeadsAndUnreadableQueriesAreAnswered) {
  const std::uint16_t port = start(settings());
  RawClient big(port);
  ASSERT_TRUE(big.send("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n"));
  const std::string answer = big.read(5s);
  EXPECT_TRUE(starts_with(answer, "HTTP/1.1 431")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;

  // Just under the limit is an ordinary request.
  RawClient fits(port);
  ASSERT_TRUE(fits.send("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(7000, 'p') + "\r\n\r\n"));
  EXPECT_TRUE(starts_with(fits.read(5s, "\r\n\r\n"), "HTTP/1.1 200"));

  for (const char* query : {"q=%ZZ", "q=%FF%FE"}) {
    EXPECT_EQ(testing::http_get(port, std::string("/api/sermons/search?") + query).status, 400) << query;
  }
}

TEST_F(CastBoundsTest, SessionsGiveBackTheBufferOfALargeText) {
  const std::uint16_t port = start(settings());
  constexpr int kSessions = 300;
  const std::string text = testing::ws_client_frame(0x1, std::string(1040000, 'x'));
  const std::string ping = testing::ws_client_frame(0x9, "p");
  std::vector<std::unique_ptr<RawClient>> sessions;
  const double before = resident_mb();
  for (int i = 0; i < kSessions; ++i) {
    sessions.push_back(std::make_unique<RawClient>(port, "127.0.1." + std::to_string(1 + i / 16)));
    ASSERT_TRUE(sessions.back()->upgrade()) << i;
    ASSERT_TRUE(sessions.back()->send(text));
    // The pong comes once the text has been read.
    ASSERT_TRUE(sessions.back()->send(ping));
    ASSERT_NE(sessions.back()->read(10s, "\x8a").find('\x8a'), std::string::npos) << i;
  }
  EXPECT_LT(resident_mb() - before, 100.0) << "sessions keep the buffers of their texts";
  EXPECT_EQ(shared->connected, static_cast<std::size_t>(kSessions));
}

// Connection attempts far beyond the cap, from a child process (its sockets are not this process's
// descriptors), while this process keeps opening files.
TEST_F(CastBoundsTest, AFloodOfConnectionsLeavesDescriptorsForTheProgram) {
  CastSettings s = settings();
  s.limits.max_connections = 64;
  s.limits.max_places_closing = 16;
  s.limits.spare_descriptors = 64;
  // The process's limit is what the service asks for, on top of what is open already.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::size_t open_now = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) {
    ++open_now;
  }
  rlimit tight = saved;
  tight.rlim_cur = open_now + 64 + 2 * 16 + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::uint16_t port = start(s);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit wide{};
    getrlimit(RLIMIT_NOFILE, &wide);
    wide.rlim_cur = wide.rlim_max;
    setrlimit(RLIMIT_NOFILE, &wide);
    constexpr int kAttempts = 20000;
    constexpr int kHeld = 1500;
    static int held[kHeld];
    std::fill(std::begin(held), std::end(held), -1);
    const auto stop_at = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; i < kAttempts && std::chrono::steady_clock::now() < stop_at; ++i) {
      int& slot = held[i % kHeld];
      if (slot >= 0) ::close(slot);
      slot = ::socket(AF_INET, SOCK_STREAM, 0);
      if (slot < 0) continue;
      timeval wait{0, 300000};
      ::setsockopt(slot, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(0x7F000200u + 1 + static_cast<unsigned>(i % 100));  // 127.0.2.x
      ::bind(slot, reinterpret_cast<sockaddr*>(&local), sizeof local);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A request in progress, so that no place is given up for a newcomer: the rest are refused.
      if (::connect(slot, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        static const char kHalfHead[] = "GET /api/health HTTP/1.1\r\n";
        ::send(slot, kHalfHead, sizeof kHalfHead - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    _exit(0);
  }

  int failed_opens = 0;
  int wstatus = 0;
  pid_t done = 0;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while ((done = waitpid(child, &wstatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::vector<int> files;
    for (int i = 0; i < 32; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ++failed_opens;
      } else {
        files.push_back(fd);
      }
    }
    for (int fd : files) ::close(fd);
    std::this_thread::sleep_for(5ms);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &wstatus, 0);
  }
  EXPECT_EQ(failed_opens, 0) << "the program ran out of descriptors";
  EXPECT_EQ(testing::http_get(port, "/api/health").status, 200);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// At the cap a newcomer takes the place of one of the address holding the most, busy or idle, as
// long as its own address holds fewer; otherwise it is answered 503 at once.
TEST_F(CastBoundsTest, AtTheCapTheAddressHoldingTheMostGivesAPlaceUp) {
  CastSettings s = settings();
  s.limits.max_connections = 12;
  s.limits.max_connections_per_address = 8;
  const std::uint16_t port = start(s);
  // Twelve connections that never idle, each with a request in progress: 6, 4 and 2 by address.
  std::vector<std::unique_ptr<RawClient>> heaviest, middle, light;
  auto open_busy = [&](std::vector<std::unique_ptr<RawClient>>& into, const char* source, int count) {
    for (int i = 0; i < count; ++i) {
      into.push_back(std::make_unique<RawClient>(port, source));
      ASSERT_TRUE(into.back()->send("GET /api/health HTTP/1.1\r\n"));
      // One after the other, so that the first is surely the oldest.
      ASSERT_TRUE(eventually([&] { return shared->admission.held_by(source) == into.size(); }));
    }
  };
  open_busy(heaviest, "127.0.0.2", 6);
  open_busy(middle, "127.0.0.3", 4);
  open_busy(light, "127.0.0.4", 2);
  ASSERT_EQ(open_connections(), 12u);
  ASSERT_EQ(shared->admission.idle(), 0u);

  // A new device is served, in the place of the heaviest address's oldest connection.
  EXPECT_EQ(http_get_from(port, "127.0.0.5").status, 200);
  EXPECT_TRUE(heaviest.front()->closed_by_server(5s));
  EXPECT_TRUE(eventually([&] { return shared->admission.held_by("127.0.0.2") == 5; }));
  EXPECT_EQ(shared->admission.held_by("127.0.0.3"), 4u);
  EXPECT_EQ(shared->admission.held_by("127.0.0.4"), 2u);

  // An idle connection of that address goes before its older busy ones.
  ASSERT_TRUE(eventually([&] { return open_connections() == 11; }));
  auto& idle = heaviest.emplace_back(std::make_unique<RawClient>(port, "127.0.0.2"));
  ASSERT_TRUE(idle->send(get("/api/health")));
  ASSERT_TRUE(starts_with(idle->read(5s, "\"version\""), "HTTP/1.1 200"));
  ASSERT_TRUE(eventually([&] { return shared->admission.idle() == 1; }));
  RawClient newcomer(port, "127.0.0.6");
  ASSERT_TRUE(newcomer.send(get("/api/health")));
  EXPECT_TRUE(starts_with(newcomer.read(5s, "\"version\""), "HTTP/1.1 200"));
  EXPECT_TRUE(idle->closed_by_server(5s));
  EXPECT_TRUE(eventually([&] { return shared->admission.held_by("127.0.0.2") == 5; }));

  // The run is full again; a device of the address holding the most is refused, and everyone
  // keeps their place.
  ASSERT_TRUE(eventually([&] { return open_connections() == 12; }));
  RawClient refused(port, "127.0.0.2");
  EXPECT_TRUE(starts_with(refused.read(5s), "HTTP/1.1 503"));
  EXPECT_EQ(shared->admission.held_by("127.0.0.2"), 5u);
  EXPECT_EQ(shared->admission.held_by("127.0.0.3"), 4u);
  EXPECT_EQ(open_connections(), 12u);

  // Nor does one that holds its even share already (12 places, four addresses), though another
  // holds more: addresses near the most would otherwise take places from each other without end.
  ASSERT_EQ(shared->admission.held_by("127.0.0.6"), 1u);
  RawClient over_share(port, "127.0.0.3");
  EXPECT_TRUE(starts_with(over_share.read(20s), "HTTP/1.1 503"));
  EXPECT_EQ(shared->admission.held_by("127.0.0.2"), 5u);
  EXPECT_EQ(shared->admission.held_by("127.0.0.3"), 4u);
}

// Viewer sessions have a share per address the same way: at the run's session cap a new screen
// takes the place of the oldest session of the address holding the most, closed with "try again
// later", unless its own address holds as many.
TEST_F(CastBoundsTest, AtTheSessionCapTheAddressHoldingTheMostGivesASessionUp) {
  CastSettings s = settings();
  s.limits.max_sessions = 6;
  s.limits.max_sessions_per_address = 4;
  const std::uint16_t port = start(s);
  std::vector<std::unique_ptr<testing::WsClient>> heavy, light;
  auto open_sessions = [&](std::vector<std::unique_ptr<testing::WsClient>>& into, const char* source, int count) {
    for (int i = 0; i < count; ++i) {
      into.push_back(std::make_unique<testing::WsClient>(port, source));
      ASSERT_TRUE(into.back()->connected()) << source << " " << i;
    }
  };
  open_sessions(heavy, "127.0.0.2", 4);
  RawClient fifth(port, "127.0.0.2");
  ASSERT_TRUE(fifth.send(upgrade("/ws")));
  EXPECT_TRUE(starts_with(fifth.read(5s, "\r\n\r\n"), "HTTP/1.1 503")) << "past its address's share";
  open_sessions(light, "127.0.0.3", 2);
  ASSERT_TRUE(eventually([&] { return shared->connected == 6; }));

  testing::WsClient screen(port, "127.0.0.4");
  EXPECT_TRUE(screen.connected());
  EXPECT_FALSE(heavy.front()->read(10s));
  EXPECT_EQ(heavy.front()->close_code(), 1013);
  EXPECT_EQ(shared->session_admission.held_by("127.0.0.2"), 3u);
  EXPECT_EQ(shared->session_admission.held_by("127.0.0.3"), 2u);
  EXPECT_TRUE(eventually([&] { return shared->connected == 6 && shared->session_admission.open() == 6; }));

  // The run is full again: a screen of the address holding the most is refused as sessions are.
  RawClient refused(port, "127.0.0.2");
  ASSERT_TRUE(refused.send(upgrade("/ws")));
  EXPECT_TRUE(starts_with(refused.read(5s, "\r\n\r\n"), "HTTP/1.1 503"));
  EXPECT_EQ(shared->session_admission.held_by("127.0.0.2"), 3u);
  EXPECT_EQ(shared->connected, 6u);
}

TEST_F(CastBoundsTest, HeadsHaveADeadlineAndKeepAliveConnectionsAnIdleLimit) {
  CastSettings s = settings();
  s.limits.head_time = 300ms;
  s.limits.keep_alive_idle = 300ms;
  const std::uint16_t port = start(s);
  RawClient half(port);
  ASSERT_TRUE(half.send("GET /api/health HTTP/1.1\r\nHost: x\r\n"));
  RawClient kept(port);
  ASSERT_TRUE(kept.send(get("/api/health")));
  ASSERT_TRUE(starts_with(kept.read(5s, "\"version\""), "HTTP/1.1 200"));
  EXPECT_TRUE(half.closed_by_server(5s));
  EXPECT_TRUE(kept.closed_by_server(5s));
}

TEST_F(CastBoundsTest, OneAddressHoldsAnEighthOfTheBodyBudgetAndTrickledBodiesAreCut) {
  CastSettings s = settings();
  s.limits.body_budget_bytes = 1000000;
  s.limits.body_budget_per_address_bytes = 125000;
  s.limits.body_grace = 300ms;
  const std::uint16_t port = start(s);
  RawClient holding(port, "127.0.0.2");
  ASSERT_TRUE(holding.send(post("/api/remote/verify", "{", 100000)));
  ASSERT_TRUE(eventually([&] { return shared->body_bytes == 100000; }));
  RawClient second(port, "127.0.0.2");
  ASSERT_TRUE(second.send(post("/api/remote/verify", "{", 100000)));
  EXPECT_TRUE(starts_with(second.read(5s, "\r\n\r\n"), "HTTP/1.1 503"));
  // The phone's POST goes through meanwhile.
  EXPECT_EQ(http_post_json(port, "/api/remote/verify", R"({"pin":"2468"})", "127.0.0.3").body, R"({"valid":true})");
  // The held body sends nothing more: it is cut, and its share is free again.
  EXPECT_TRUE(holding.closed_by_server(5s));
  EXPECT_TRUE(eventually([&] { return shared->body_bytes == 0; }));
}

void push_sound(std::size_t frames) {
  std::vector<float> samples(frames * 2, 0.25f);
  std::vector<std::uint8_t> body(samples.size() * 4);
  std::memcpy(body.data(), samples.data(), body.size());
  audio::audio_push(body);
}

TEST_F(CastBoundsTest, SoundListenersThatFallBehindAreClosedAndOneAddressHoldsTwoPlaces) {
  CastSettings s = settings();
  s.limits.sound_unsent_limit = 300ms;
  const std::uint16_t port = start(s);
  testing::WsClient first(port, "127.0.0.2", 0, "/live/sound");
  testing::WsClient second(port, "127.0.0.2", 0, "/live/sound");
  ASSERT_TRUE(first.connected() && second.connected());
  RawClient third(port, "127.0.0.2");
  ASSERT_TRUE(third.send(upgrade("/live/sound")));
  EXPECT_TRUE(starts_with(third.read(5s, "\r\n\r\n"), "HTTP/1.1 503"));
  first.close();
  second.close();
  ASSERT_TRUE(eventually([&] { return shared->sound_listeners == 0; }));

  // A listener that never reads, with sound playing.
  testing::WsClient deaf(port, "127.0.0.3", 4096, "/live/sound");
  ASSERT_TRUE(deaf.connected());
  std::atomic<bool> playing{true};
  std::thread player([&] {
    while (playing) {
      push_sound(960);
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(eventually([&] { return shared->sound_listeners == 0; }, 20s)) << "the deaf listener kept its place";
  playing = false;
  player.join();
}

// The lines of the log file that contain `text`.
int log_lines_with(const std::string& text) {
  std::ifstream in(log::file_path());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) count += line.find(text) != std::string::npos;
  return count;
}

// Sound listeners refused for one address's share and for the run's places keep a run each, and
// each run's last line is written once it has been quiet for its time, with nobody let in since.
TEST_F(CastBoundsTest, SoundListenerRefusalsKeepARunPerLimitEndedByItsTimer) {
  const auto folder = std::filesystem::temp_directory_path() / ("cast-bounds-sound-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  log::configure(log::LogSettings{false, folder.string()});
  CastSettings s = settings();
  s.limits.refusal_run_quiet = 500ms;
  const std::uint16_t port = start(s);
  std::vector<std::unique_ptr<testing::WsClient>> listeners;
  auto listen = [&](const std::string& source) {
    listeners.push_back(std::make_unique<testing::WsClient>(port, source, 0, "/live/sound"));
    return listeners.back()->connected();
  };
  ASSERT_TRUE(listen("127.0.0.2") && listen("127.0.0.2"));
  RawClient over_share(port, "127.0.0.2");
  ASSERT_TRUE(over_share.send(upgrade("/live/sound")));
  ASSERT_TRUE(starts_with(over_share.read(20s, "\r\n\r\n"), "HTTP/1.1 503"));
  for (int i = 3; listeners.size() < protocol::kMaxSoundListeners; ++i) {
    ASSERT_TRUE(listen("127.0.0." + std::to_string(i / 2 + 2)));
  }
  RawClient over_cap(port, "127.0.0.20");
  ASSERT_TRUE(over_cap.send(upgrade("/live/sound")));
  ASSERT_TRUE(starts_with(over_cap.read(20s, "\r\n\r\n"), "HTTP/1.1 503"));

  EXPECT_EQ(log_lines_with("at its limit of sound listeners from one address"), 1);
  EXPECT_EQ(log_lines_with("at its limit of sound listeners ("), 1) << "the run's cap shared the share's run";
  // Each line names the limit it refused at, and no other.
  EXPECT_EQ(log_lines_with("sound listeners from one address (2 per address)"), 1);
  EXPECT_EQ(log_lines_with("sound listeners (8 sound listeners)"), 1);
  // The listeners stay: nothing is let in that would look at the runs.
  EXPECT_TRUE(eventually([&] {
    return log_lines_with("takes sound listeners from one address again after refusing 1") == 1 &&
           log_lines_with("takes sound listeners again after refusing 1") == 1;
  }, 20s));
  log::configure(log::LogSettings{});
  std::filesystem::remove_all(folder);
}

TEST_F(CastBoundsTest, SessionRefusalsKeepARunPerLimit) {
  const auto folder = std::filesystem::temp_directory_path() / ("cast-bounds-ws-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  log::configure(log::LogSettings{false, folder.string()});
  CastSettings s = settings();
  s.limits.max_sessions = 4;
  s.limits.max_sessions_per_address = 3;
  s.limits.refusal_run_quiet = 500ms;
  const std::uint16_t port = start(s);
  std::vector<std::unique_ptr<testing::WsClient>> screens;
  auto open_screen = [&](const char* source) {
    screens.push_back(std::make_unique<testing::WsClient>(port, source));
    return screens.back()->connected();
  };
  auto refused = [&](const char* source) {
    RawClient client(port, source);
    return client.send(upgrade("/ws")) && starts_with(client.read(20s, "\r\n\r\n"), "HTTP/1.1 503");
  };
  ASSERT_TRUE(open_screen("127.0.0.2") && open_screen("127.0.0.2") && open_screen("127.0.0.2"));
  ASSERT_TRUE(refused("127.0.0.2")) << "past its address's share";
  screens.pop_back();
  ASSERT_TRUE(eventually([&] { return shared->session_admission.held_by("127.0.0.2") == 2; }));
  ASSERT_TRUE(open_screen("127.0.0.3") && open_screen("127.0.0.3"));
  // The run is full and no address holds more than the newcomer's: nothing is taken away.
  ASSERT_TRUE(refused("127.0.0.2")) << "past the run's cap";

  EXPECT_EQ(log_lines_with("at its limit of viewer sessions from one address"), 1);
  EXPECT_EQ(log_lines_with("at its limit of viewer sessions ("), 1) << "the run's cap shared the share's run";
  EXPECT_TRUE(eventually([&] {
    return log_lines_with("takes viewer sessions from one address again after refusing 1") == 1 &&
           log_lines_with("takes viewer sessions again after refusing 1") == 1;
  }, 20s));
  log::configure(log::LogSettings{});
  std::filesystem::remove_all(folder);
}

TEST_F(CastBoundsTest, ARunOfRefusedSessionsLogsTwoLines) {
  const auto folder = std::filesystem::temp_directory_path() / ("cast-bounds-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  log::configure(log::LogSettings{false, folder.string()});
  CastSettings s = settings();
  s.limits.max_sessions = 1;
  s.limits.refusal_run_quiet = 500ms;
  const std::uint16_t port = start(s);
  auto holder = std::make_unique<RawClient>(port);
  ASSERT_TRUE(holder->upgrade());
  for (int i = 0; i < 30; ++i) {
    RawClient refused(port);
    ASSERT_TRUE(refused.send(upgrade("/ws")));
    ASSERT_TRUE(starts_with(refused.read(5s, "\r\n\r\n"), "HTTP/1.1 503"));
  }
  holder.reset();
  // The run ends at the first admission once it has been quiet for its time.
  EXPECT_TRUE(eventually([&] {
    if (shared->session_admission.open() != 0) return false;
    RawClient next(port);
    return next.upgrade() && log_lines_with("refusing 30") == 1;
  }, 20s));
  EXPECT_EQ(log_lines_with("at its limit of viewer sessions (1 viewer sessions)"), 1);
  log::configure(log::LogSettings{});
  std::filesystem::remove_all(folder);
}

// After floods of refused sessions and connections and of failing viewer searches, the log still
// holds the PIN budget's warning: each flood is one run of two lines at most.
TEST_F(CastBoundsTest, TheLogKeepsThePinWarningThroughFloods) {
  const auto folder = std::filesystem::temp_directory_path() / ("cast-bounds-flood-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  log::configure(log::LogSettings{false, folder.string()});
  CastSettings s = settings();
  s.limits.max_sessions = 1;
  s.limits.max_connections_per_address = 4;
  s.limits.pin_budget = PinBudget{1h, 3, 60};
  s.limits.pin_wait_limit = 100ms;
  const std::uint16_t port = start(s);
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    (void)testing::http_post_json(port, "/api/remote/verify", R"({"pin":"0000"})", source);
  }
  ASSERT_EQ(log_lines_with("wrong remote PINs came in"), 1);

  std::string words = "faith";
  for (int i = 0; i < 32; ++i) words += "%20hope";
  RawClient holder(port, "127.0.0.6");
  ASSERT_TRUE(holder.upgrade());
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawClient>(port, "127.0.0.7"));
    ASSERT_TRUE(busy.back()->send("GET /api/health HTTP/1.1\r\n"));
  }
  for (int round = 0; round < 200; ++round) {
    // No search state in this app: every search fails, each way it is asked.
    EXPECT_EQ(testing::http_get(port, round % 2 ? "/api/sermons/search?q=" + words : "/api/sermons/search?q=faith").status,
              503);
    RawClient refused(port, "127.0.0.6");
    ASSERT_TRUE(refused.send(upgrade("/ws")));
    EXPECT_TRUE(starts_with(refused.read(5s, "\r\n\r\n"), "HTTP/1.1 503"));
    RawClient over(port, "127.0.0.7");
    EXPECT_TRUE(starts_with(over.read(5s), "HTTP/1.1 503"));
  }
  EXPECT_EQ(log_lines_with("Sermon search failed"), 1);
  EXPECT_EQ(log_lines_with("at its limit of viewer sessions"), 1);
  EXPECT_EQ(log_lines_with("at its limit of connections from one address"), 1);
  EXPECT_EQ(log_lines_with("wrong remote PINs came in"), 1);
  log::configure(log::LogSettings{});
  std::filesystem::remove_all(folder);
}

// A viewer's unfinished message holds a share of the bodies' budget (its address's too) for what it
// has sent and gives it back once finished; one that would pass its address's share, or is not
// finished in a body's time, closes its session with 1008.
TEST_F(CastBoundsTest, UnfinishedViewerMessagesAreChargedAndMustFinishInABodysTime) {
  CastSettings s = settings();
  s.limits.body_budget_per_address_bytes = 250000;
  s.limits.body_grace = 1s;
  const std::uint16_t port = start(s);
  const std::string policy_close("\x88\x02\x03\xf0", 4);

  RawClient a(port), b(port);
  ASSERT_TRUE(a.upgrade());
  ASSERT_TRUE(b.upgrade());
  ASSERT_TRUE(a.send(testing::ws_client_frame(0x1, std::string(200000, ' '), false)));
  ASSERT_TRUE(eventually([&] { return shared->body_bytes == 200000; }));
  ASSERT_TRUE(a.send(testing::ws_client_frame(0x0, "{}", true)));
  ASSERT_TRUE(eventually([&] { return shared->body_bytes == 0; }));

  // Two unfinished messages of one address over its share: the second is closed.
  ASSERT_TRUE(a.send(testing::ws_client_frame(0x1, std::string(200000, ' '), false)));
  ASSERT_TRUE(eventually([&] { return shared->body_bytes == 200000; }));
  ASSERT_TRUE(b.send(testing::ws_client_frame(0x1, std::string(100000, ' '), false)));
  EXPECT_NE(b.read(10s, policy_close).find(policy_close), std::string::npos);
  EXPECT_EQ(shared->body_bytes, 200000u);

  // The first finishes; its next message stalls: closed once its time (1 s and a second per KiB
  // it sent) is up, and its share given back.
  ASSERT_TRUE(a.send(testing::ws_client_frame(0x0, "{}", true)));
  ASSERT_TRUE(eventually([&] { return shared->body_bytes == 0; }));
  ASSERT_TRUE(a.send(testing::ws_client_frame(0x1, std::string(1024, ' '), false)));
  EXPECT_NE(a.read(20s, policy_close).find(policy_close), std::string::npos);
  EXPECT_TRUE(eventually([&] { return shared->body_bytes == 0; }));
  EXPECT_TRUE(eventually([&] { return shared->connected == 0; }, 20s));
}

}  // namespace
}  // namespace lumenark::cast
