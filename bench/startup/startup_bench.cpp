// Start-up: launch to the console page's first script (the page hook, run once the page has
// loaded), beside a bare GTK WebKitGTK window loading a page of our scheme, in the same run. Each
// iteration launches both once; `ratio` is ours over the bare window's. `ours_native_ms` is launch
// to the page's navigation start (the shell, the context, the web process), `ours_page_ms` the page
// from there to its hook, and the same two for the bare window. Both programs are run with
// LUMENARK_STARTUP_MARKS, and a table after the run gives, for each step of start-up, the mean time
// from launch at which each program reached it. Needs a display (run it under tools/with-display).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double epoch_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

struct Launch {
  double to_line_ms = 0;     // launch to the line
  double to_origin_ms = 0;   // launch to the page's navigation start
  std::map<std::string, double> steps;  // step -> ms from launch
};

// The steps of the table, in the order start-up passes them. The page's own come from the hook's line.
constexpr const char* kSteps[] = {
    "main", "run_app:context", "run_app:build", "gtk-init", "web-context", "plugins-initialized", "web-view main", "window main", "load-committed main", "served /index.html",
    "served /deck/deck-block.js", "navigation start", "DOMContentLoaded", "load event", "load-finished main",
    "first script"};

// "startup-mark <name> <epoch ms>" lines, and the hook's line's page times, as ms from launch.
void read_steps(const std::string& seen, std::size_t hook_at, double started_epoch, Launch& l) {
  std::size_t at = 0;
  while ((at = seen.find("startup-mark ", at)) != std::string::npos && at < hook_at) {
    const std::size_t end = seen.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = seen.substr(at + 13, end - at - 13);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::size_t space = line.rfind(' ');
    if (space != std::string::npos) {
      const std::string name = line.substr(0, space);
      if (!l.steps.count(name)) l.steps[name] = std::strtod(line.c_str() + space + 1, nullptr) - started_epoch;
    }
    at = end;
  }
  auto page_time = [&](const char* key, const char* step) {
    const std::size_t k = seen.find(key, hook_at);
    if (k == std::string::npos) return;
    const double epoch = std::strtod(seen.c_str() + k + std::strlen(key), nullptr);
    if (epoch > 0) l.steps[step] = epoch - started_epoch;
  };
  page_time("\"origin\":", "navigation start");
  page_time("\"dcl\":", "DOMContentLoaded");
  page_time("\"load\":", "load event");
  l.steps["first script"] = l.to_line_ms;
}

// Starts `program` with `env` added, reads its output until a line holding "E2E first-script", then
// ends it. Empty when the line does not come within 30 s. The output is a terminal, so that the
// line is written at once, not when a pipe's buffer fills.
std::optional<Launch> launch(const std::string& program, const std::vector<std::string>& env) {
  int out[2];
  out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) return std::nullopt;
  out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (out[1] < 0) return std::nullopt;
  const double started_epoch = epoch_ms();
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // its own session and process group, ended as a whole below
    // WebKit writes the page's console lines to standard error.
    for (int fd = 0; fd <= 2; ++fd) dup2(out[1], fd);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string seen;
  std::optional<Launch> result;
  const auto deadline = started + std::chrono::seconds(30);
  while (!result && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    const std::size_t at = seen.find("E2E first-script ");
    if (at == std::string::npos || seen.find('\n', at) == std::string::npos) continue;
    Launch l;
    l.to_line_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // {"origin": <epoch ms of the navigation start>, ...}
    const std::size_t origin = seen.find("\"origin\":", at);
    if (origin != std::string::npos) l.to_origin_ms = std::strtod(seen.c_str() + origin + 9, nullptr) - started_epoch;
    read_steps(seen, at, started_epoch, l);
    result = l;
  }
  close(out[0]);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return result;
}

void BM_LaunchToFirstScript_vs_BareWebKit(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("no display (run under tools/with-display)");
  const fs::path home = fs::temp_directory_path() / ("lumenark_startup_bench_" + std::to_string(getpid()));
  fs::create_directories(home);
  const fs::path hook = home / "hook.js";
  // The page's own steps as wall-clock ms (0 when not reached).
  std::ofstream(hook) << "const n = performance.getEntriesByType('navigation')[0] || {};\n"
                         "const at = (t) => (t ? performance.timeOrigin + t : 0);\n"
                         "console.log('E2E first-script ' + JSON.stringify({origin: performance.timeOrigin, "
                         "now: performance.now(), dcl: at(n.domContentLoadedEventStart), load: at(n.loadEventStart)}));\n";
  const std::vector<std::string> ours_env = {
      "HOME=" + home.string(),           "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(), "LUMENARK_PAGE_SCRIPT=" + hook.string(),
      "LUMENARK_STARTUP_MARKS=1"};
  const std::vector<std::string> anchor_env = {"HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache-bare").string(),
                                               "LUMENARK_STARTUP_MARKS=1"};
  // A first launch of each outside the measurement: the disk cache warms for both alike.
  launch(LUMENARK_PROGRAM, ours_env);
  launch(BARE_WEBKIT_PROGRAM, anchor_env);
  double ours = 0, theirs = 0, native = 0, anchor_native = 0;
  std::map<std::string, std::pair<double, int>> ours_steps, anchor_steps;  // sum, count
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto a = launch(LUMENARK_PROGRAM, ours_env);
    const auto b = launch(BARE_WEBKIT_PROGRAM, anchor_env);
    if (!a || !b) {
      state.SkipWithError(!a ? "the program never ran its page script" : "the bare window never ran its script");
      break;
    }
    ours += a->to_line_ms;
    native += a->to_origin_ms;
    theirs += b->to_line_ms;
    anchor_native += b->to_origin_ms;
    for (const auto& [step, ms] : a->steps) ours_steps[step].first += ms, ++ours_steps[step].second;
    for (const auto& [step, ms] : b->steps) anchor_steps[step].first += ms, ++anchor_steps[step].second;
    ++n;
  }
  fs::remove_all(home);
  const double count = static_cast<double>(std::max<std::int64_t>(n, 1));
  state.counters["ours_ms"] = ours / count;
  state.counters["anchor_ms"] = theirs / count;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
  state.counters["ours_native_ms"] = native / count;
  state.counters["ours_page_ms"] = (ours - native) / count;
  state.counters["anchor_native_ms"] = anchor_native / count;
  state.counters["anchor_page_ms"] = (theirs - anchor_native) / count;
  auto mean = [](const std::map<std::string, std::pair<double, int>>& steps, const char* step) {
    auto it = steps.find(step);
    return it == steps.end() || it->second.second == 0 ? -1.0 : it->second.first / it->second.second;
  };
  std::printf("\n%-28s %10s %10s   (mean ms from launch; - when the program has no such step)\n", "step", "ours",
              "anchor");
  for (const char* step : kSteps) {
    const double o = mean(ours_steps, step), a = mean(anchor_steps, step);
    auto cell = [](double v) { return v < 0 ? std::string("-") : std::to_string(static_cast<int>(v + 0.5)); };
    std::printf("%-28s %10s %10s\n", step, cell(o).c_str(), cell(a).c_str());
  }
  std::fflush(stdout);
}
BENCHMARK(BM_LaunchToFirstScript_vs_BareWebKit)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
