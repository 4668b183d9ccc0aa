#include "cast/refusal_log.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <string>
#include <vector>

namespace lumenark::cast {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A run ends only once 10 s passed without a refusal of its kind, whatever is let in meanwhile; a
// refusal after such a quiet time begins a new run.
TEST(RefusalLog, ARunEndsOnlyAfterItsQuietTime) {
  std::vector<std::string> lines;
  RefusalLog log(RefusalLog::Lines{[&](const std::string& detail) { return lines.emplace_back("begins " + detail); },
                                   [&](std::size_t count) { return lines.emplace_back("ends " + std::to_string(count)); }},
                 seconds(10));
  const RefusalLog::Clock::time_point t0{};
  log.admitted(t0);
  for (int i = 0; i < 100; ++i) {
    log.refused("at the cap", t0 + milliseconds(50 * i));
    log.admitted(t0 + milliseconds(50 * i + 1));  // an admission between refusals ends nothing
  }
  log.admitted(t0 + milliseconds(4950) + milliseconds(9999));
  EXPECT_EQ(lines, (std::vector<std::string>{"begins at the cap"}));
  log.admitted(t0 + milliseconds(4950) + seconds(10));
  EXPECT_EQ(lines, (std::vector<std::string>{"begins at the cap", "ends 100"}));
  log.admitted(t0 + seconds(60));

  // A refusal long after the last one closes the run it would have continued and begins another.
  log.refused("again", t0 + seconds(70));
  log.refused("again", t0 + seconds(90));
  EXPECT_EQ(lines, (std::vector<std::string>{"begins at the cap", "ends 100", "begins again", "ends 1", "begins again"}));
}

// With timers, a run's closing line comes once it has been quiet for its time, with nobody looking;
// refusals meanwhile put it off, and one timer serves the whole run.
TEST(RefusalLog, ItsTimerEndsARunOnceItIsQuiet) {
  boost::asio::io_context io;
  std::vector<std::string> lines;
  RefusalLog log(RefusalLog::Lines{[&](const std::string& detail) { return lines.emplace_back("begins " + detail); },
                                   [&](std::size_t count) { return lines.emplace_back("ends " + std::to_string(count)); }},
                 milliseconds(300), [&] { return &io; });
  for (int i = 0; i < 3; ++i) log.refused("at the cap");
  // The timer is the only work left: run() returns once it has ended the run.
  io.run_for(seconds(30));
  EXPECT_EQ(lines, (std::vector<std::string>{"begins at the cap", "ends 3"}));

  io.restart();
  log.refused("again");
  boost::asio::steady_timer later(io, milliseconds(150));
  later.async_wait([&](boost::system::error_code) { log.refused("again"); });
  io.run_for(seconds(30));
  EXPECT_EQ(lines, (std::vector<std::string>{"begins at the cap", "ends 3", "begins again", "ends 2"}));
}

}  // namespace
}  // namespace lumenark::cast
