/*
 * Checks the line format and the size limit of the log file. The LogFile tests first fill a file
 * of known size, then call configure, which decides whether to keep it, and then write records and
 * look at the file. The facility is global to the process, so the fixture resets it after each
 * test.
 */
#include "shell/plugins/log/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumenark::log {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("log-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Without a log folder, configure closes the current file, so the facility no longer holds it
    // when the folder is removed.
    LogSettings quiet;
    quiet.to_stdout = false;
    configure(quiet);
    fs::remove_all(dir_);
  }
  LogSettings settings() const {
    LogSettings s;
    s.to_stdout = false;
    s.log_dir = dir_.string();
    return s;
  }
  fs::path file() const { return dir_ / std::string(kFileName); }
  // Filled with "x", a letter that the records written in the size tests lack, so finding none
  // later proves that the old content is gone.
  void prefill(std::size_t bytes) { std::ofstream(file(), std::ios::binary) << std::string(bytes, 'x'); }

  fs::path dir_;
};

TEST(LogLine, HasUtcDateTimeTargetAndLevel) {
  // 2024-02-29 23:59:58 UTC
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1709251198));
  EXPECT_EQ(format_line(when, "app_lib::monitor", Level::kWarn, "device gone"),
            "[2024-02-29][23:59:58][app_lib::monitor][WARN] device gone\n");
  for (auto [level, name] : {std::pair{Level::kError, "ERROR"}, {Level::kInfo, "INFO"}, {Level::kDebug, "DEBUG"},
                             {Level::kTrace, "TRACE"}}) {
    EXPECT_EQ(level_name(level), name);
  }
}

TEST_F(LogFile, AppendsToAFileUnderTheLimit) {
  prefill(100);
  configure(settings());
  info("t", "hello");
  std::string content = read_file(file());
  // The time stamp always takes 22 characters for four-digit years, so a line stamped with the
  // epoch is as long as the real one.
  EXPECT_EQ(content.size(), 100 + format_line({}, "t", Level::kInfo, "hello").size());
  EXPECT_TRUE(content.ends_with("[t][INFO] hello\n"));
}

TEST_F(LogFile, DeletesAFullFileAtStart) {
  prefill(kMaxFileBytes);
  configure(settings());
  // The file is already emptied by configure, before any record arrives.
  EXPECT_EQ(fs::file_size(file()), 0u);
  error("t", "first");
  EXPECT_TRUE(read_file(file()).ends_with("[t][ERROR] first\n"));
  EXPECT_EQ(read_file(file()).find('x'), std::string::npos);
}

TEST_F(LogFile, BeginsAnewWhenAWriteWouldPassTheLimit) {
  // Here 36 bytes: 22 for the stamp and 14 for "[t][INFO] abc" with its newline. The file is
  // therefore filled to 39964, below the limit, and configure keeps it.
  std::size_t line_bytes = format_line({}, "t", Level::kInfo, "abc").size();
  // Exactly at the limit after the write: kept.
  prefill(kMaxFileBytes - line_bytes);
  configure(settings());
  info("t", "abc");
  EXPECT_EQ(fs::file_size(file()), kMaxFileBytes);
  // One more byte would pass it: the file starts over with just the new line.
  info("t", "abc");
  // 40000 + 36 is past the limit, so only the new 36 bytes remain.
  EXPECT_EQ(fs::file_size(file()), line_bytes);
  EXPECT_EQ(read_file(file()).find('x'), std::string::npos);
}

TEST_F(LogFile, CreatesTheLogFolder) {
  auto nested = settings();
  // Two missing levels, so creating just the last folder would not be enough.
  nested.log_dir = (dir_ / "local" / "logs").string();
  configure(nested);
  trace("t", "x");
  EXPECT_TRUE(fs::exists(fs::path(nested.log_dir) / std::string(kFileName)));
}

}  // namespace
}  // namespace lumenark::log
