/*
 * Exercises the download records against a test shell and a real temporary folder: how file names
 * are chosen, when a download may run, waits or is refused, which events the windows get, and
 * which files can be read back. The fixture's start() begins a download and captures its decision,
 * records_.finished() ends it, and the tests then look at the recorded events and at the files on
 * disk. A decision can come during start() or later, when the end of another download frees a
 * place, so the fixture keeps both the immediate answer and a list in order of arrival. The
 * comparison of paths is tested last, without the fixture.
 */
#include "browser/downloads.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/testing/test_backend.h"

namespace lumenark::browser {
namespace {

namespace fs = std::filesystem;

// Reads from offset 0 with pread, so the result does not depend on the descriptor's current
// position; a short read fails the expectation.
std::string contents(const shell::FileBody& file) {
  std::string out(file.size_bytes(), '\0');
  EXPECT_EQ(::pread(file.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's folders.
    folder_ = fs::temp_directory_path() / ("lumenark-downloads-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an interrupted run would change the unique names the tests expect.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    shell::Builder builder(shell_->backend());
    app_ = builder.build(nullptr).value();
    shell::WindowSpec window;
    window.label = "main";
    // With a single window, each announcement shows up once in the shell's events.
    ASSERT_TRUE(app_->build_window(window).ok());
  }
  void TearDown() override {
    app_.reset();
    fs::remove_all(folder_);
  }
  // Creates the file or replaces its content. The stream is a temporary, so the bytes are written
  // and the file is closed when the statement ends.
  void touch(const std::string& name, const std::string& content = "x") {
    std::ofstream(folder_ / name) << content;
  }
  std::string in_folder(const std::string& name) const { return (folder_ / name).string(); }
  struct Started {
    std::uint64_t id = 0;
    std::optional<DownloadDecision> decision;  // none while it waits
  };
  // Starts a download into the test's folder; `decisions` gets the decision whenever it comes.
  Started start(const std::string& address, const std::string& proposed, const std::string& folder = "") {
    // Shared with the callback, which may run long after start() has returned; a captured local
    // would be gone by then.
    auto made = std::make_shared<std::optional<DownloadDecision>>();
    Started started;
    // An empty folder argument stands for the test's own folder, so the case of no folder at all
    // has to call records_ directly.
    started.id = records_.started(*app_, folder.empty() ? folder_.string() : folder, address, proposed,
                                  [this, made, address](DownloadDecision decision) {
                                    *made = decision;
                                    decisions_.emplace_back(address, decision);
                                  });
    // A snapshot: a decision that comes after this point reaches decisions_ but not this copy.
    started.decision = *made;
    return started;
  }
  std::vector<shell::testing::EmittedEvent> download_events() {
    std::vector<shell::testing::EmittedEvent> out;
    for (auto& event : shell_->events()) {
      if (event.event == "browser-download") out.push_back(event);
    }
    return out;
  }
  // Pairs of address and decision in the order the decisions came, which need not be the order of
  // the starts.
  std::vector<std::pair<std::string, DownloadDecision>> decisions_;

  fs::path folder_;
  // Declared before app_, so it is destroyed after the app that was built on its backend.
  std::shared_ptr<shell::testing::TestShell> shell_ =
      shell::testing::TestShell::create({shell::testing::MainThread::kCaller});
  std::unique_ptr<shell::App> app_;
  DownloadRecords records_;
};

// The counter takes the first free number from 2 and goes before the last extension only: with
// "report.pdf" and "report (2).pdf" present the answer is "report (3).pdf", and "archive.tar.gz"
// has the stem "archive.tar". A leading dot starts no extension, so ".profile" gets its counter at
// the end.
TEST_F(DownloadsTest, UniqueNamesCountFromTwoBeforeTheExtension) {
  touch("report.pdf");
  touch("report (2).pdf");
  touch("README");
  touch(".profile");
  touch("archive.tar.gz");
  touch("download");
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"report.pdf", "report (3).pdf"}, {"README", "README (2)"},           {".profile", ".profile (2)"},
      {"archive.tar.gz", "archive.tar (2).gz"}, {"download", "download (2)"}, {"fresh.txt", "fresh.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_download_path(folder_, c.name), folder_ / c.expected) << c.name;
}

// The count is of repetitions, not bytes: the euro sign 100 times is 300 bytes.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Names are cut to 244 bytes: with the engine's ".wkdownload" while the download runs, 255.
TEST_F(DownloadsTest, NamesTooLongForTheFileSystemLoseTheEndOfTheirStem) {
  struct Case {
    std::string name;
    std::string first;   // the name cut to fit
    std::string second;  // once the first is taken, with its counter
  };
  const std::string euro = "\xe2\x82\xac";  // three bytes: cuts fall inside characters
  // In the first case ".pdf" leaves 240 of the 244 bytes for the stem, which is 80 euro signs. The
  // counter " (2)" takes 4 more, leaving 236; only 78 whole characters (234 bytes) fit, so the
  // result is 242 bytes long rather than ending in a broken character.
  const Case cases[] = {
      {repeated(euro, 100) + ".pdf", repeated(euro, 80) + ".pdf", repeated(euro, 78) + " (2).pdf"},
      {repeated("\xc3\xa9", 130) + ".txt", repeated("\xc3\xa9", 120) + ".txt", repeated("\xc3\xa9", 118) + " (2).txt"},
      {repeated("x", 300), repeated("x", 244), repeated("x", 240) + " (2)"},
      {repeated("y", 244), repeated("y", 244), repeated("y", 240) + " (2)"},
      // An extension with no room left for the stem is cut with it.
      {"a." + repeated("x", 300), "a." + repeated("x", 242), "a." + repeated("x", 238) + " (2)"},
  };
  for (const auto& c : cases) {
    fs::path first = unique_download_path(folder_, c.name);
    EXPECT_EQ(first, folder_ / c.first) << c.name;
    // The file system takes the engine's partial file and the file itself.
    ASSERT_TRUE(std::ofstream(first.string() + ".wkdownload").good()) << first;
    // Takes the first name, so that the next call with the same input has to add a counter.
    ASSERT_TRUE(std::ofstream(first).good()) << first;
    fs::path second = unique_download_path(folder_, c.name);
    EXPECT_EQ(second, folder_ / c.second) << c.name;
    // The numbered name must leave room for the 11 bytes of the suffix too.
    ASSERT_TRUE(std::ofstream(second.string() + ".wkdownload").good()) << second;
  }

  // The download starts into a file that can be made, and its start event keeps the suggested name.
  const std::string suggested = repeated(euro, 90) + ".zip";
  // The suggested name is 274 bytes (90 times 3, plus 4) and is cut to 80 euro signs and ".zip".
  // The files made above end in ".pdf" or other names, so no counter is added.
  DownloadDecision decision = start("http://site/long", "/tmp/x/" + suggested).decision.value();
  ASSERT_TRUE(decision.allow);
  EXPECT_EQ(decision.destination, in_folder(repeated(euro, 80) + ".zip"));
  EXPECT_EQ(shell_->events().back().payload["name"], suggested);
}

TEST_F(DownloadsTest, StartNamesTheProposedFileAndTheEndTheUniqueOne) {
  touch("report.pdf");
  touch("report (2).pdf");
  Started started = start("http://site/r", "/tmp/x/report.pdf");
  DownloadDecision decision = started.decision.value();
  ASSERT_TRUE(decision.allow);
  EXPECT_EQ(decision.destination, in_folder("report (3).pdf"));
  // Plays the engine's part by writing into the chosen file. The end is then reported with an
  // empty path, so the path in the end event has to come from the record made at the start.
  touch("report (3).pdf", "pdf bytes");
  records_.finished(*app_, started.id, "http://site/r", "", true);

  auto events = shell_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window_label, std::optional<std::string>("main"));  // every window; the test has one
  EXPECT_EQ(events[0].event, "browser-download");
  // The start event already says ok, so only the done flag tells a start from an end.
  EXPECT_EQ(events[0].payload.dump(), shell::Json({{"name", "report.pdf"},
                                                   {"path", in_folder("report (3).pdf")},
                                                   {"url", "http://site/r"},
                                                   {"done", false},
                                                   {"ok", true}})
                                          .dump());
  EXPECT_EQ(events[1].payload.dump(), shell::Json({{"name", "report (3).pdf"},
                                                   {"path", in_folder("report (3).pdf")},
                                                   {"url", "http://site/r"},
                                                   {"done", true},
                                                   {"ok", true}})
                                          .dump());
  auto file = records_.read_download(in_folder("report (3).pdf"));
  ASSERT_TRUE(file.ok()) << file.message();
  EXPECT_EQ(file.value()->size_bytes(), 9u);
  EXPECT_EQ(contents(*file.value()), "pdf bytes");
}

// An empty path, a trailing slash and ".." all yield no file name. The three downloads are not
// ended in between, so each one finds the earlier names taken and counts on.
TEST_F(DownloadsTest, AProposedPathWithoutAFileNameIsCalledDownload) {
  const char* expected[] = {"download", "download (2)", "download (3)"};
  int n = 0;
  for (const char* proposed : {"", "/tmp/dir/", "/tmp/.."}) {
    // Reads the decision at once, so all three downloads must be able to run side by side.
    EXPECT_EQ(start("http://site/a", proposed).decision->destination, in_folder(expected[n++])) << proposed;
  }
}

TEST_F(DownloadsTest, WithoutADownloadsFolderTheDownloadIsRefusedSilently) {
  // Calls the records directly, because start() would replace the empty folder with the test's
  // own.
  auto refused = records_.started(*app_, "", "http://site/a", "/tmp/a.pdf", [this](DownloadDecision decision) {
    decisions_.emplace_back("http://site/a", decision);
  });
  (void)refused;
  // The refusal comes before started() returns, and it leaves neither an event nor an entry.
  ASSERT_EQ(decisions_.size(), 1u);
  EXPECT_FALSE(decisions_[0].second.allow);
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_EQ(records_.pending_count(), 0u);
}

// The entry is found by address, and a later start replaces its path. The three downloads get
// "a.txt", "a (2).txt" and "a (3).txt", so the first end reports "a (3).txt". An end that brings
// its own path is reported even when the entry is gone.
TEST_F(DownloadsTest, TwoDownloadsOfOneAddressShareOneEntry) {
  Started first = start("http://site/a", "/x/a.txt");
  Started second = start("http://site/a", "/x/a.txt");
  Started third = start("http://site/a", "/x/a.txt");
  EXPECT_EQ(records_.pending_count(), 1u);
  records_.finished(*app_, first.id, "http://site/a", "", true);  // takes the entry: the third's path
  EXPECT_EQ(shell_->events().back().payload["path"], third.decision->destination);
  shell_->clear_events();
  records_.finished(*app_, second.id, "http://site/a", "", true);  // nothing left and nothing reported
  EXPECT_TRUE(shell_->events().empty());
  records_.finished(*app_, third.id, "http://site/a", third.decision->destination, true);  // the runtime's own
  EXPECT_EQ(shell_->events().back().payload["path"], third.decision->destination);
}

TEST_F(DownloadsTest, OnlyFinishedSuccessfulDownloadsCanBeRead) {
  touch("ok.txt", "fine");
  touch("bad.txt");
  // "ok.txt" exists before the start, so the decision names "ok (2).txt"; the path given to
  // finished() takes precedence and is the one that becomes readable.
  records_.finished(*app_, start("http://site/ok", "/x/ok.txt").id, "http://site/ok", in_folder("ok.txt"), true);
  records_.finished(*app_, start("http://site/bad", "/x/bad.txt").id, "http://site/bad", in_folder("bad.txt"), false);
  start("http://site/run", "/x/run.txt");
  // This is the start event of the download still running, which carries ok although nothing has
  // ended.
  EXPECT_EQ(shell_->events().back().payload["ok"], true);

  EXPECT_EQ(records_.read_download(in_folder("bad.txt")).message(), kNotDownloaded);
  EXPECT_EQ(records_.read_download(in_folder("run.txt")).message(), kNotDownloaded);
  std::string path = in_folder("ok.txt");
  std::string doubled = folder_.string() + "//./ok.txt";
  EXPECT_TRUE(records_.read_download(doubled).ok());
  std::string upper = path;
  // The path ends in the six characters "ok.txt", so this changes it to "OK.txt": a difference in
  // case is a different file.
  upper.replace(upper.size() - 6, 2, "OK");
  EXPECT_EQ(records_.read_download(upper).message(), kNotDownloaded);

  fs::remove(path);
  // The record outlives the file, so the error now comes from the file system and not from the
  // lookup.
  EXPECT_EQ(records_.read_download(path).message(), "No such file or directory (os error 2)");
}

// Downloads of one name started together each get a file of their own: the name is taken when it is
// chosen, before any of them has written a byte.
TEST_F(DownloadsTest, DownloadsOfOneNameStartedTogetherGetNamesOfTheirOwn) {
  std::vector<Started> started;
  for (int i = 0; i < 20; ++i) started.push_back(start("http://site/same.pdf?" + std::to_string(i), "/x/same.pdf"));
  // Ending them in the order they started gives any that wait a decision before their own end is
  // reported.
  for (std::size_t i = 0; i < started.size(); ++i) {
    records_.finished(*app_, started[i].id, "http://site/same.pdf?" + std::to_string(i), "", true);
  }
  std::set<std::string> destinations;
  for (const auto& [address, decision] : decisions_) {
    EXPECT_TRUE(decision.allow) << address;
    // The test writes nothing into these files, so their existence shows that choosing a name also
    // creates the file.
    EXPECT_TRUE(fs::exists(decision.destination)) << decision.destination;
    destinations.insert(decision.destination);
  }
  EXPECT_EQ(decisions_.size(), 20u);
  EXPECT_EQ(destinations.size(), 20u);
  EXPECT_TRUE(destinations.count(in_folder("same.pdf")));
}

TEST_F(DownloadsTest, AFailedDownloadLeavesNoEmptyFileBehind) {
  Started failed = start("http://site/f", "/x/f.txt");
  Started written = start("http://site/g", "/x/g.txt");
  // Replaces the empty reserved file with content, which is what sets this failed download apart
  // from the other one.
  touch("g.txt", "partial bytes");
  records_.finished(*app_, failed.id, "http://site/f", "", false);
  records_.finished(*app_, written.id, "http://site/g", "", false);
  EXPECT_FALSE(fs::exists(in_folder("f.txt")));
  EXPECT_TRUE(fs::exists(in_folder("g.txt")));  // bytes that are not ours stay
  EXPECT_EQ(download_events().back().payload["ok"], false);
}

// A flood of downloads runs a few at a time; every one gives its start and its end, in that order, and
// those past the waiting room are refused with an end of their own.
TEST_F(DownloadsTest, AFloodRunsAFewAtATimeAndEveryDownloadIsToldInFull) {
  const std::size_t beyond = 3;
  const std::size_t total = kRunningDownloads + kWaitingDownloads + beyond;
  std::vector<Started> started;
  for (std::size_t i = 0; i < total; ++i) started.push_back(start("http://site/" + std::to_string(i), "/x/f.bin"));
  EXPECT_EQ(records_.running_count(), kRunningDownloads);
  EXPECT_EQ(records_.waiting_count(), kWaitingDownloads);
  // The waiting ones have no decision yet; the count is made up of the running ones and the three
  // refused.
  ASSERT_EQ(decisions_.size(), kRunningDownloads + beyond);
  for (std::size_t i = total - beyond; i < total; ++i) {
    ASSERT_TRUE(started[i].decision.has_value()) << i;
    EXPECT_FALSE(started[i].decision->allow) << i;
  }
  auto refusal = download_events().back().payload;
  EXPECT_EQ(refusal.dump(), shell::Json({{"name", "f.bin"},
                                         {"path", ""},
                                         {"url", "http://site/" + std::to_string(total - 1)},
                                         {"done", true},
                                         {"ok", false}})
                                .dump());

  // One that ends while it waits (its page went away) leaves its place without a word.
  records_.finished(*app_, started[kRunningDownloads].id, "http://site/" + std::to_string(kRunningDownloads), "",
                    false);
  // Index kRunningDownloads is the first to wait, since the running ones hold the indexes from 0
  // up to the one before it.
  EXPECT_EQ(records_.waiting_count(), kWaitingDownloads - 1);

  // Ending the running ones lets the waiting ones run, in the order they came.
  std::size_t ended = 0;
  // Each end frees a place for the next in line. If the order were not kept, a download would be
  // ended here while still waiting and would lack its start event in the check below.
  for (std::size_t i = 0; i < total - beyond; ++i) {
    if (i == kRunningDownloads) continue;
    records_.finished(*app_, started[i].id, "http://site/" + std::to_string(i), "", true);
    ++ended;
    EXPECT_LE(records_.running_count(), kRunningDownloads);
  }
  EXPECT_EQ(records_.running_count(), 0u);
  EXPECT_EQ(records_.waiting_count(), 0u);

  std::map<std::string, std::vector<bool>> told;  // by address: done flags in order
  for (const auto& event : download_events()) told[event.payload["url"]].push_back(event.payload["done"]);
  // Only the one withdrawn while waiting has no event at all; the refused ones are in the map too.
  EXPECT_EQ(told.size(), total - 1);
  for (std::size_t i = 0; i < total - beyond; ++i) {
    if (i == kRunningDownloads) continue;
    EXPECT_EQ(told["http://site/" + std::to_string(i)], (std::vector<bool>{false, true})) << i;
  }
  EXPECT_EQ(ended, total - beyond - 1);
}

TEST_F(DownloadsTest, AFileTooLargeToHandOverIsRefusedWithoutReadingIt) {
  touch("big.iso", "");
  // One byte above the limit, the smallest size that must be refused.
  fs::resize_file(folder_ / "big.iso", kMaxReadBytes + 1);  // sparse: no disk used
  Started big = start("http://site/big", "/x/huge.iso");
  // Reports the large file as the result instead of the "huge.iso" chosen at the start, so the
  // large one is recorded as downloaded.
  records_.finished(*app_, big.id, "http://site/big", in_folder("big.iso"), true);
  EXPECT_EQ(records_.read_download(in_folder("big.iso")).message(), kTooLargeToRead);
}

// The comparison works on the text alone, and the paths need not exist. Doubled slashes, "." and a
// trailing slash make no difference, while ".." is not resolved, and letter case and the leading
// slash count.
TEST(SamePath, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/home/u/Downloads/a.pdf", "/home/u/Downloads/a.pdf", true},
      {"/home/u/Downloads/a.pdf", "/home//u/./Downloads/a.pdf", true},
      {"/home/u/Downloads/a.pdf", "/home/u/Downloads/a.pdf/", true},
      {"/home/u/Downloads/a.pdf", "/home/u/downloads/a.pdf", false},
      {"/home/u/Downloads/a.pdf", "home/u/Downloads/a.pdf", false},
      {"/home/u/Downloads/a.pdf", "/home/u/Downloads/x/../a.pdf", false},
      // A backslash is part of a Linux file name, not a separator.
      {"/home/u/Downloads/a.pdf", "\\home\\u\\Downloads\\a.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace lumenark::browser
