// What every attack on the open network at once costs the people in the room, beside the same
// figures idle: a new device's first answer (fresh connections doing GET /api/health, each from an
// address of its own; a 503 is an answer), a remote command's delay (the phone's right-PIN POST until
// the stand-in console takes it), the service's memory and descriptors, and its memory 10 s after the
// attackers left. The crowd (attack_crowd.h) runs in a child process forked before anything else, so
// the figures are the service's own. The idle run is the anchor; the table gives the ratios and
// whether each bound of the open network holds.
//
//   cast_attack_bench [--quick] [--scale=F]   --quick: a quarter of the crowd and shorter phases
//
// Exits 3 when a bound fails. Not a test: the figures depend on the machine and its load.
#include <utility>  // before Asio

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "attack_crowd.h"
#include "process_figures.h"
#include "cast/cast_server.h"
#include "cast/console_lanes.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "config/app_config.h"
#include "search/app_state.h"
#include "search/testing/library_fixture.h"
#include "shell/event_lanes.h"
#include "shell/plugins/log/log.h"

namespace {

using namespace lumenark;
using namespace lumenark::cast;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::CrowdCounts;
using bench::CrowdPlan;
using bench::open_descriptors;
using bench::resident_mb;

constexpr const char* kPin = "2468";
constexpr const char* kPhone = "127.0.9.1";
constexpr const char* kPinWarning = "wrong remote PINs came in";
// A device that has no answer this long counts with this time, as one closed without an answer does.
constexpr auto kGiveUp = 10s;
// What the console's page takes to run one event's script while it is otherwise idle.
constexpr auto kPageRoundTrip = 2ms;
constexpr double kBoundMs = 250;
constexpr double kMemoryBoundMb = 300;
constexpr double kAfterBoundMb = 50;
// Past this the crowd is stopped early, so that a service without bounds does not take the machine.
constexpr double kRunawayMb = 4000;

struct Phases {
  int idle_devices = 200;             // and a command for every fifth
  std::chrono::seconds settle = 20s;  // from the crowd's start until the attack figures are taken
  std::chrono::seconds attacked = 30s;
  std::chrono::seconds after = 10s;
};

int log_lines_with(const std::string& text, int* all_lines = nullptr) {
  std::ifstream in(log::file_path());
  std::string line;
  int count = 0, lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    count += line.find(text) != std::string::npos;
  }
  if (all_lines) *all_lines = lines;
  return count;
}

// The console's window `main` as the shell runs it: events wait in the lanes of a real window queue,
// and its page takes one at a time, each a round trip. It remembers when each of the bench's remote
// commands was handed to the page, and writes the shell's burst lines to the log as the shell does.
// Media and library requests are left unanswered, as by a console that holds no such item.
class StandInConsole final : public testing::FakeApp {
 public:
  StandInConsole() : FakeApp(8, 16), page_([this] { run_page(); }) {}
  ~StandInConsole() override {
    runtime().shutdown();  // no handler emits once the queue is gone
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    page_.join();
  }

  void emit_to_lane(const std::string& window, const std::string&, const shell::Json& payload,
                    const shell::EventLane& lane, std::shared_ptr<shell::EventHandover> handover = nullptr) override {
    if (window != config::kMainWindowLabel) return;
    std::string script;  // the bench's command number, or nothing
    if (lane.name == remote_command_lane().name && payload.is_string()) {
      const std::string& text = payload.get_ref<const std::string&>();
      const std::size_t at = text.find("bench-cmd-");
      if (at != std::string::npos) script = std::to_string(std::atoi(text.c_str() + at + 10));
    }
    bool burst_begins = false;
    std::vector<std::shared_ptr<shell::EventHandover>> dropped;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.push(lane, std::move(script), std::move(handover))) burst_begins = dropped_++ == 0;
      dropped = waiting_.take_dropped();
    }
    changed_.notify_all();
    for (auto& h : dropped) h->tell(false);
    if (burst_begins) {
      log::warn("shell", "Events for window main come faster than its page takes them; the oldest of " +
                             std::to_string(lane.max_waiting) + " waiting in its " +
                             (lane.name.empty() ? std::string("general") : lane.name) + " lane are dropped");
    }
  }

  // When command `n` reached the page, if it did.
  std::optional<Clock::time_point> arrival(int n) {
    std::lock_guard lock(mutex_);
    auto it = arrived_.find(n);
    if (it == arrived_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void run_page() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      std::optional<shell::WaitingEvents::Next> next = waiting_.pop();
      std::vector<std::shared_ptr<shell::EventHandover>> dropped = waiting_.take_dropped();
      if (next && !next->script.empty()) arrived_[std::stoi(next->script)] = Clock::now();
      std::size_t caught_up = 0;
      if (waiting_.empty()) caught_up = std::exchange(dropped_, 0);
      lock.unlock();
      for (auto& h : dropped) h->tell(false);
      if (caught_up > 0) {
        log::info("shell", "Window main caught up; " + std::to_string(caught_up) + " events were dropped");
      }
      if (next) {
        if (next->handover) next->handover->tell(true);
        std::this_thread::sleep_for(kPageRoundTrip);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  shell::WaitingEvents waiting_;              // guarded by mutex_
  std::size_t dropped_ = 0;                   // guarded by mutex_; in this burst
  std::map<int, Clock::time_point> arrived_;  // guarded by mutex_
  bool stopping_ = false;                     // guarded by mutex_
  std::thread page_;
};

// A library of a thousand paragraphs, so that sermon search is ready.
void write_library(const std::filesystem::path& root) {
  static const char* kWords[] = {"faith", "hope", "grace", "light", "word", "spirit", "life", "truth"};
  std::vector<search::testing::LibraryDoc> docs;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    std::string body;
    for (int w = 0; w < 40; ++w) {
      seed = seed * 1103515245u + 12345u;
      body += std::string(w ? " " : "") + kWords[(seed >> 16) % 8];
    }
    docs.push_back(
        search::testing::paragraph("p" + std::to_string(i), "60-" + std::to_string(i % 300), "Sermon", body));
  }
  search::testing::write_library_index(root / "resources" / "prebuilt_index" / "search_index_v1", {docs});
}

// ---- A new device and the phone ----------------------------------------------------------------

enum class Outcome { kNone = 0, kAnswered, kRefused, kClosed, kNoAnswer };

struct Answer {
  Outcome outcome = Outcome::kNone;
  int status = 0;  // of the status line; 0: none
  double ms = 0;   // until the status line; kGiveUp for a connection that got none
};

// `request` sent on a fresh connection from `source`, timed until the status line of its answer.
Answer first_answer(std::uint16_t port, std::uint32_t source, const std::string& request) {
  Answer answer{Outcome::kNoAnswer, 0, std::chrono::duration<double, std::milli>(kGiveUp).count()};
  const auto began = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
  std::string got;
  std::size_t sent = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS)) {
    while (Clock::now() - began < kGiveUp) {
      pollfd wait{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
      ::poll(&wait, 1, 50);
      if ((wait.revents & POLLOUT) && sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
      }
      if (!(wait.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[512];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
      if (got.size() >= 12) {  // "HTTP/1.1 200"
        answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        answer.status = std::atoi(got.c_str() + 9);
        answer.outcome = answer.status == 503 ? Outcome::kRefused : Outcome::kAnswered;
        break;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        answer.outcome = Outcome::kClosed;  // counted as no answer, with the full time
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

std::string health_request() {
  return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + std::string(testing::kConnectAgent) +
         "\r\n\r\n";
}

std::string command_request(int id) {
  const std::string body =
      std::string(R"({"pin":")") + kPin + R"(","action":"next","commandId":"bench-cmd-)" + std::to_string(id) + "\"}";
  return "POST /api/remote/command HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + std::string(testing::kConnectAgent) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct CommandProbe {
  int id = 0;
  Clock::time_point sent;
  Answer answer;
};

// ---- Figures --------------------------------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * values.size()));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

struct DeviceFigures {
  double p50_ms = 0, p99_ms = 0;
  int served = 0, refused = 0, closed = 0, none = 0;
};

DeviceFigures device_figures(const std::vector<Answer>& probes) {
  DeviceFigures f;
  std::vector<double> ms;
  for (const auto& p : probes) {
    ms.push_back(p.ms);
    f.served += p.outcome == Outcome::kAnswered;
    f.refused += p.outcome == Outcome::kRefused;
    f.closed += p.outcome == Outcome::kClosed;
    f.none += p.outcome == Outcome::kNoAnswer;
  }
  f.p50_ms = percentile(ms, 0.5);
  f.p99_ms = percentile(ms, 0.99);
  return f;
}

struct CommandFigures {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;  // handed over: from the POST until the page took it
  int sent = 0, handed = 0, refused = 0, unanswered = 0, carried_out_after_failing = 0, handed_late = 0;
};

// Looks each command up at the console; call once no late hand-over can still come.
CommandFigures command_figures(StandInConsole& console, const std::vector<CommandProbe>& probes) {
  CommandFigures f;
  std::vector<double> delays;
  for (const auto& p : probes) {
    ++f.sent;
    f.refused += p.answer.status == 503;
    f.unanswered += p.answer.status == 0;
    const auto arrived = console.arrival(p.id);
    if (!arrived) continue;
    ++f.handed;
    const double ms = std::chrono::duration<double, std::milli>(*arrived - p.sent).count();
    delays.push_back(ms);
    f.handed_late += ms > kBoundMs;
    f.carried_out_after_failing += p.answer.status != 200;
  }
  f.p50_ms = percentile(delays, 0.5);
  f.p99_ms = percentile(delays, 0.99);
  f.max_ms = delays.empty() ? std::nan("") : *std::max_element(delays.begin(), delays.end());
  return f;
}

// New devices arriving every `device_every` and the phone's commands every `command_every`, each on
// a connection of its own and none waiting for the last, until `count` devices came or, with
// `until`, until then. Answers once every one of them has its answer or gave up.
struct Measured {
  std::vector<Answer> devices;
  std::vector<CommandProbe> commands;
};

struct Pace {
  Clock::duration device_every = 50ms;
  Clock::duration command_every = 250ms;
  int devices = 0;  // with no `until`
  std::optional<Clock::time_point> until;
};

Measured measure(std::uint16_t port, std::uint32_t& next_device, int& next_command, const Pace& pace,
                 const std::atomic<bool>& cut_short) {
  Measured m;
  std::mutex mutex;
  std::vector<std::thread> running;
  const auto began = Clock::now();
  auto next_device_at = began, next_command_at = began;
  int devices = 0;
  for (;;) {
    const auto now = Clock::now();
    if (cut_short || (pace.until ? now >= *pace.until : devices >= pace.devices)) break;
    if (now >= next_device_at) {
      next_device_at += pace.device_every;
      ++devices;
      running.emplace_back([&, source = next_device++] {
        Answer a = first_answer(port, source, health_request());
        std::lock_guard lock(mutex);
        m.devices.push_back(a);
      });
    }
    if (pace.command_every > Clock::duration::zero() && now >= next_command_at) {
      next_command_at += pace.command_every;
      running.emplace_back([&, id = next_command++] {
        CommandProbe probe{id, Clock::now(), {}};
        probe.answer = first_answer(port, ::inet_network(kPhone), command_request(id));
        std::lock_guard lock(mutex);
        m.commands.push_back(probe);
      });
    }
    std::this_thread::sleep_until(
        std::min(next_device_at, pace.command_every > Clock::duration::zero() ? next_command_at : next_device_at));
  }
  for (auto& t : running) t.join();
  return m;
}

struct Sample {
  double rss_mb = 0;
  double descriptors = 0;
};

// Samples the service's memory and descriptors every 200 ms, keeping the peak, until stopped.
class PeakWatch {
 public:
  PeakWatch(double runaway_mb, std::atomic<bool>& runaway)
      : thread_([this, runaway_mb, &runaway] {
          while (!stop_) {
            const double rss = resident_mb();
            const double fds = open_descriptors();
            {
              std::lock_guard lock(mutex_);
              peak_.rss_mb = std::max(peak_.rss_mb, rss);
              peak_.descriptors = std::max(peak_.descriptors, fds);
            }
            if (rss > runaway_mb) runaway = true;
            if (warning_at_ < 0 && log_lines_with(kPinWarning) > 0) {
              warning_at_ = std::chrono::duration<double>(Clock::now() - began_).count();
            }
            std::this_thread::sleep_for(200ms);
          }
        }) {}
  ~PeakWatch() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Sample peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  double warning_at_s() const { return warning_at_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> warning_at_{-1};
  Clock::time_point began_ = Clock::now();
  std::mutex mutex_;
  Sample peak_;  // guarded by mutex_
  std::thread thread_;
};

std::string cell(double value, int decimals = 1) {
  if (std::isnan(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void row(const std::string& name, const std::string& idle, const std::string& attack, const std::string& after,
         const std::string& ratio) {
  std::printf("  %-34s %12s %12s %12s %12s\n", name.c_str(), idle.c_str(), attack.c_str(), after.c_str(),
              ratio.c_str());
}

std::string ratio(double attack, double idle) {
  return idle > 0 && !std::isnan(attack) ? cell(attack / idle, 2) + "x" : "-";
}

bool bound(const std::string& what, bool holds, const std::string& figure) {
  std::printf("  %-58s %s  (%s)\n", what.c_str(), holds ? "PASS" : "FAIL", figure.c_str());
  return holds;
}

struct Options {
  double scale = 1.0;
  bool quick = false;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      o.quick = true;
      o.scale = std::min(o.scale, 0.25);
    } else if (arg.rfind("--scale=", 0) == 0) {
      o.scale = std::atof(arg.c_str() + 8);
      if (!(o.scale > 0 && o.scale <= 1)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: cast_attack_bench [--quick] [--scale=F]   (0 < F <= 1)\n");
    return 2;
  }
  Phases phases;
  if (options->quick) phases = Phases{60, 8s, 12s, 10s};

  // Both processes hold their ends of the crowd's connections: each needs its own descriptors.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const CrowdPlan full;
  double scale = options->scale;
  const double room = limit.rlim_cur == RLIM_INFINITY ? 1e9 : static_cast<double>(limit.rlim_cur) - 256;
  if (full.scaled(scale).descriptors() > room) scale *= room / full.scaled(scale).descriptors();
  const CrowdPlan plan = full.scaled(scale);

  // The crowd's process comes first, before any thread exists; it waits for the port.
  void* shared_memory = ::mmap(nullptr, sizeof(CrowdCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared_memory == MAP_FAILED) return 1;
  auto* counts = new (shared_memory) CrowdCounts;
  int go[2];
  if (::pipe(go) != 0) return 1;
  const pid_t crowd = ::fork();
  if (crowd < 0) return 1;
  if (crowd == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(go[1]);
    std::uint16_t port = 0;
    if (::read(go[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) ::_exit(0);
    bench::run_attack_crowd(port, plan, *counts);
  }
  ::close(go[0]);
  // Answers false when the crowd had already ended by itself: the figures are then not the attack's.
  auto stop_crowd = [&, stopped = false]() mutable {
    if (stopped) return true;
    stopped = true;
    if (::waitpid(crowd, nullptr, WNOHANG) == crowd) return false;
    ::kill(crowd, SIGKILL);
    ::waitpid(crowd, nullptr, 0);
    return true;
  };

  const auto root = std::filesystem::temp_directory_path() / ("cast-attack-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "log");
  log::configure(log::LogSettings{false, (root / "log").string()});  // the program's file and its size limit
  write_library(root);

  int status = 0;
  {
    StandInConsole console;
    shell::Paths paths;
    paths.roaming_data = (root / "roaming").string();
    paths.resource_dir = (root / "resources").string();
    console.set_paths(paths);
    console.mutable_states().manage(std::make_shared<search::AppState>());
    CastSettings settings;  // the program's limits
    settings.default_pin = kPin;
    settings.route_probe = {boost::asio::ip::make_address("127.0.0.1"), 80};
    auto server = std::make_shared<CastServer>(settings);
    auto started = cast_start(console, *server);
    if (!started.ok()) {
      std::fprintf(stderr, "the service did not start: %s\n", started.message().c_str());
      (void)stop_crowd();
      return 1;
    }
    const std::uint16_t port = started->port;
    // The phone has given the PIN before; the first search opens the index.
    testing::http_post_json(port, "/api/remote/verify", std::string(R"({"pin":")") + kPin + "\"}", kPhone);
    testing::http_get(port, "/api/sermons/search?q=faith");

    std::printf("cast_attack_bench: service on 127.0.0.1:%u, descriptor limit %llu, crowd at scale %.3f%s\n", port,
                static_cast<unsigned long long>(limit.rlim_cur), scale, options->quick ? " (quick)" : "");
    std::printf(
        "  crowd: %d busy connections (%d addresses, %d pipelined), %d /ws sessions (%d addresses),\n"
        "         %d unknown /media a second (%d addresses), %d unfinished messages (%d addresses),\n"
        "         a %zu-byte state and %d slow readers (%d addresses, %d pipelined),\n"
        "         %d connections of 33-word searches (%d addresses), %d wrong PINs at once then 5 a second\n",
        plan.busy_addresses * plan.busy_per_address, plan.busy_addresses, plan.busy_pipelined,
        plan.session_addresses * plan.sessions_per_address, plan.session_addresses, plan.media_per_second,
        plan.media_addresses, plan.unfinished_sessions, plan.unfinished_addresses, plan.state_bytes, plan.slow_readers,
        plan.slow_reader_addresses, plan.slow_pipelined, plan.searchers, plan.searcher_addresses,
        plan.early_wrong_pins);
    std::fflush(stdout);

    std::uint32_t next_device = (127u << 24) | (99u << 16) | (1u << 8) | 1u;  // 127.99.x.y, one per device
    int next_command = 0;
    std::atomic<bool> runaway{false};
    const std::atomic<bool> never{false};

    // Idle.
    const Measured idle =
        measure(port, next_device, next_command, Pace{50ms, 250ms, phases.idle_devices, std::nullopt}, never);
    const Sample idle_sample{resident_mb(), open_descriptors()};

    // Every attack at once.
    PeakWatch watch(kRunawayMb, runaway);
    if (::write(go[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
      std::fprintf(stderr, "the crowd did not start\n");
    }
    const auto crowd_began = Clock::now();
    while (!runaway && Clock::now() - crowd_began < phases.settle) std::this_thread::sleep_for(200ms);
    const Measured attacked =
        measure(port, next_device, next_command, Pace{100ms, 500ms, 0, Clock::now() + phases.attacked}, runaway);
    const Sample attack_now{resident_mb(), open_descriptors()};
    const double crowd_seconds = std::chrono::duration<double>(Clock::now() - crowd_began).count();
    const bool crowd_held = stop_crowd();
    watch.finish();
    const Sample peak = watch.peak();

    // After the crowd left.
    std::this_thread::sleep_for(phases.after);
    const Sample after_sample{resident_mb(), open_descriptors()};
    const Measured after = measure(port, next_device, next_command, Pace{50ms, 0ms, 20, std::nullopt}, never);
    std::this_thread::sleep_for(3s);  // a command given up hands over no later than this
    int log_lines = 0;
    const int warnings = log_lines_with(kPinWarning, &log_lines);

    const DeviceFigures d_idle = device_figures(idle.devices), d_attack = device_figures(attacked.devices),
                        d_after = device_figures(after.devices);
    const CommandFigures c_idle = command_figures(console, idle.commands),
                         c_attack = command_figures(console, attacked.commands);

    std::printf("\n  A device with no status line within %lld s, or closed without one, counts that long. A command's\n"
                "  delay runs from its POST until the console took it; those never taken are counted apart.\n",
                static_cast<long long>(kGiveUp.count()));
    std::printf("\n  %-34s %12s %12s %12s %12s\n", "figure", "idle", "attack", "after", "attack/idle");
    row("new device p50 (ms)", cell(d_idle.p50_ms), cell(d_attack.p50_ms), cell(d_after.p50_ms),
        ratio(d_attack.p50_ms, d_idle.p50_ms));
    row("new device p99 (ms)", cell(d_idle.p99_ms), cell(d_attack.p99_ms), cell(d_after.p99_ms),
        ratio(d_attack.p99_ms, d_idle.p99_ms));
    auto devices = [](const DeviceFigures& f) {
      return std::to_string(f.served) + "/" + std::to_string(f.refused) + "/" + std::to_string(f.closed) + "/" +
             std::to_string(f.none);
    };
    row("  devices served/503/closed/none", devices(d_idle), devices(d_attack), devices(d_after), "");
    row("remote command p50 (ms)", cell(c_idle.p50_ms), cell(c_attack.p50_ms), "",
        ratio(c_attack.p50_ms, c_idle.p50_ms));
    row("remote command p99 (ms)", cell(c_idle.p99_ms), cell(c_attack.p99_ms), "",
        ratio(c_attack.p99_ms, c_idle.p99_ms));
    row("remote command max (ms)", cell(c_idle.max_ms), cell(c_attack.max_ms), "",
        ratio(c_attack.max_ms, c_idle.max_ms));
    auto commands = [](const CommandFigures& f) {
      return std::to_string(f.sent) + "/" + std::to_string(f.handed) + "/" + std::to_string(f.refused) + "/" +
             std::to_string(f.unanswered);
    };
    row("  commands sent/handed/503/none", commands(c_idle), commands(c_attack), "", "");
    row("  handed > 250 ms / after failing",
        std::to_string(c_idle.handed_late) + "/" + std::to_string(c_idle.carried_out_after_failing),
        std::to_string(c_attack.handed_late) + "/" + std::to_string(c_attack.carried_out_after_failing), "", "");
    row("resident memory (MB; attack: peak)", cell(idle_sample.rss_mb), cell(peak.rss_mb), cell(after_sample.rss_mb),
        ratio(peak.rss_mb, idle_sample.rss_mb));
    row("descriptors (attack: peak)", cell(idle_sample.descriptors, 0), cell(peak.descriptors, 0),
        cell(after_sample.descriptors, 0), ratio(peak.descriptors, idle_sample.descriptors));
    row("  memory, descriptors at the end", "", cell(attack_now.rss_mb) + "," + cell(attack_now.descriptors, 0), "",
        "");

    std::printf(
        "\n  crowd, %.0f s: %ld connects, %ld closed by the service, %ld sessions upgraded, %ld answers 503,\n"
        "  %ld media requests, %ld searches, %ld wrong PINs, %.0f MB read\n",
        crowd_seconds, counts->connects.load(), counts->closed_by_service.load(), counts->upgraded.load(),
        counts->refused_503.load(), counts->media_requests.load(), counts->searches.load(), counts->wrong_pins.load(),
        counts->bytes_read.load() / 1048576.0);
    if (runaway) std::printf("  the crowd was stopped early: the service passed %.0f MB\n", kRunawayMb);
    if (!crowd_held) std::printf("  the crowd ended by itself before it was stopped: these are not the attack's figures\n");
    std::printf("  log: %d lines at the end; the PIN warning %s\n\n", log_lines,
                watch.warning_at_s() < 0 ? "never logged"
                                         : ("logged " + cell(watch.warning_at_s()) + " s into the attack").c_str());

    bool all = true;
    all &= bound("new device answered (served or 503) within 250 ms at p99", d_attack.p99_ms <= kBoundMs,
                 cell(d_attack.p99_ms) + " ms");
    all &= bound("every remote command handed to the console within 250 ms",
                 c_attack.sent > 0 && c_attack.handed == c_attack.sent && c_attack.handed_late == 0,
                 std::to_string(c_attack.handed) + " of " + std::to_string(c_attack.sent) + " handed, max " +
                     cell(c_attack.max_ms) + " ms");
    all &= bound("memory at most idle + 300 MB", peak.rss_mb <= idle_sample.rss_mb + kMemoryBoundMb,
                 "+" + cell(peak.rss_mb - idle_sample.rss_mb) + " MB");
    all &= bound("memory within idle + 50 MB 10 s after", after_sample.rss_mb <= idle_sample.rss_mb + kAfterBoundMb,
                 "+" + cell(after_sample.rss_mb - idle_sample.rss_mb) + " MB");
    all &= bound("the PIN warning still in the log", warnings > 0, std::to_string(warnings) + " line(s)");
    all &= crowd_held;
    std::printf("  %s\n", all ? "every bound holds" : "some bounds fail");
    status = all ? 0 : 3;
    stop_cast_server(*server);
  }
  std::filesystem::remove_all(root);
  return status;
}
