#include "deck/hidden_process.h"

#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "deck/testing/deck_fixtures.h"

namespace lumenark::deck {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_script;

constexpr std::chrono::seconds kLimit{60};

TEST(RunHiddenProcess, AnswersTrimmedStandardOutput) {
  TempDir dir;
  // Leading no-break space and trailing newline are both Unicode white space; stdin must be empty,
  // or cat would wait for the terminal.
  auto script = write_script(dir.path() / "ok.sh", R"(cat; printf '\302\240 hello\n  there \n\n'; echo noise >&2)");
  auto result = run_hidden_process({script.string()}, kLimit);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), "hello\n  there");
}

TEST(RunHiddenProcess, PassesArgumentsWithoutAShell) {
  auto result = run_hidden_process({"printf", "%s|", "a b", "$HOME", "'; echo x"}, kLimit);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), "a b|$HOME|'; echo x|");
}

TEST(RunHiddenProcess, FailuresCarryTheirTexts) {
  TempDir dir;
  struct Case {
    const char* script;  // empty: no program at all
    const char* expected;
  };
  const Case cases[] = {
      {"echo out; echo '  the deck is broken ' >&2; exit 3", "exited with exit code: 3: the deck is broken"},
      {"echo dying >&2; kill -9 $$", "exited with signal: 9: dying"},
      {"printf '\\300\\200' >&2; exit 1", "exited with exit code: 1: "},  // not UTF-8: empty text
      {"", "No such file or directory"},
  };
  int number = 0;
  for (const Case& c : cases) {
    fs::path program = dir.path() / ("case-" + std::to_string(++number));
    if (*c.script) write_script(program, c.script);
    auto result = run_hidden_process({program.string()}, kLimit);
    ASSERT_FALSE(result.ok()) << c.script;
    EXPECT_EQ(result.message(), c.expected) << c.script;
  }
}

TEST(RunHiddenProcess, OutputThatIsNotUtf8CountsAsEmpty) {
  TempDir dir;
  auto script = write_script(dir.path() / "bad-out.sh", R"(printf 'abc\377')");
  auto result = run_hidden_process({script.string()}, kLimit);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), "");
}

TEST(RunHiddenProcess, ReadsBothPipesWhileTheChildRuns) {
  // Far more than a pipe buffer on each: a runner that read one pipe after the other would hang.
  TempDir dir;
  auto script = write_script(dir.path() / "chatty.sh",
                             "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o");
  auto result = run_hidden_process({script.string()}, kLimit);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value().size(), 1000000u);
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A reaped-late orphan still answers kill(); a zombie has ended all the same.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  stat >> pid_field >> name >> state;
  return !stat || state == "Z";
}

TEST(RunHiddenProcess, RunPastTheLimitKillsTheWholeGroup) {
  TempDir dir;
  fs::path pid_file = dir.path() / "helper.pid";
  // Like a launcher script: the helper it starts holds the pipes too.
  auto script = write_script(dir.path() / "slow.sh", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait");
  auto result = run_hidden_process({script.string()}, std::chrono::seconds(1));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "took too long");

  pid_t helper = std::stoi(testing::read_text(pid_file));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = process_gone(helper);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(gone) << "helper " << helper << " survived the kill";
}

TEST(RunHiddenProcess, AHelperLeftHoldingThePipesDoesNotHoldTheAnswer) {
  TempDir dir;
  // The child ends at once, but the helper it left behind still has its standard output.
  auto script = write_script(dir.path() / "leaves.sh", "sleep 600 & echo done");
  auto result = run_hidden_process({script.string()}, kLimit);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), "done");
}

}  // namespace
}  // namespace lumenark::deck
