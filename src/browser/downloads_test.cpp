#include "browser/downloads.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/testing/test_backend.h"

namespace lumenark::browser {
namespace {

namespace fs = std::filesystem;

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("lumenark-downloads-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    shell::Builder builder(shell_->backend());
    app_ = builder.build(nullptr).value();
  }
  void TearDown() override {
    app_.reset();
    fs::remove_all(folder_);
  }
  void touch(const std::string& name, const std::string& content = "x") {
    std::ofstream(folder_ / name) << content;
  }
  std::string in_folder(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
  std::shared_ptr<shell::testing::TestShell> shell_ =
      shell::testing::TestShell::create({shell::testing::MainThread::kCaller});
  std::unique_ptr<shell::App> app_;
  DownloadRecords records_;
};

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
    ASSERT_TRUE(std::ofstream(first).good()) << first;
    fs::path second = unique_download_path(folder_, c.name);
    EXPECT_EQ(second, folder_ / c.second) << c.name;
    ASSERT_TRUE(std::ofstream(second.string() + ".wkdownload").good()) << second;
  }

  // The download starts into a file that can be made, and its start event keeps the suggested name.
  const std::string suggested = repeated(euro, 90) + ".zip";
  DownloadDecision decision = records_.started(*app_, folder_.string(), "http://site/long", "/tmp/x/" + suggested);
  ASSERT_TRUE(decision.allow);
  EXPECT_EQ(decision.destination, in_folder(repeated(euro, 80) + ".zip"));
  EXPECT_EQ(shell_->events().back().payload["name"], suggested);
}

TEST_F(DownloadsTest, StartNamesTheProposedFileAndTheEndTheUniqueOne) {
  touch("report.pdf");
  touch("report (2).pdf");
  DownloadDecision decision = records_.started(*app_, folder_.string(), "http://site/r", "/tmp/x/report.pdf");
  ASSERT_TRUE(decision.allow);
  EXPECT_EQ(decision.destination, in_folder("report (3).pdf"));
  touch("report (3).pdf", "pdf bytes");
  records_.finished(*app_, "http://site/r", "", true);

  auto events = shell_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].window_label.has_value());  // every web view
  EXPECT_EQ(events[0].event, "browser-download");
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
  auto bytes = records_.read_download(in_folder("report (3).pdf"));
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "pdf bytes");
}

TEST_F(DownloadsTest, AProposedPathWithoutAFileNameIsCalledDownload) {
  for (const char* proposed : {"", "/tmp/dir/", "/tmp/.."}) {
    DownloadDecision decision = records_.started(*app_, folder_.string(), "http://site/a", proposed);
    EXPECT_EQ(decision.destination, in_folder("download")) << proposed;
  }
}

TEST_F(DownloadsTest, WithoutADownloadsFolderTheDownloadIsRefusedSilently) {
  DownloadDecision decision = records_.started(*app_, "", "http://site/a", "/tmp/a.pdf");
  EXPECT_FALSE(decision.allow);
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_EQ(records_.pending_count(), 0u);
}

TEST_F(DownloadsTest, TwoDownloadsOfOneAddressShareOneEntry) {
  auto first = records_.started(*app_, folder_.string(), "http://site/a", "/x/a.txt").destination;
  touch("a.txt");
  auto second = records_.started(*app_, folder_.string(), "http://site/a", "/x/a.txt").destination;
  EXPECT_EQ(records_.pending_count(), 1u);
  records_.finished(*app_, "http://site/a", "", true);  // takes the entry: the second's path
  EXPECT_EQ(shell_->events().back().payload["path"], second);
  shell_->clear_events();
  records_.finished(*app_, "http://site/a", "", true);  // nothing left and nothing reported
  EXPECT_TRUE(shell_->events().empty());
  records_.finished(*app_, "http://site/a", first, true);  // the runtime's own path
  EXPECT_EQ(shell_->events().back().payload["path"], first);
}

TEST_F(DownloadsTest, OnlyFinishedSuccessfulDownloadsCanBeRead) {
  touch("ok.txt", "fine");
  touch("bad.txt");
  records_.started(*app_, folder_.string(), "http://site/ok", "/x/ok.txt");
  records_.finished(*app_, "http://site/ok", in_folder("ok.txt"), true);
  records_.started(*app_, folder_.string(), "http://site/bad", "/x/bad.txt");
  records_.finished(*app_, "http://site/bad", in_folder("bad.txt"), false);
  records_.started(*app_, folder_.string(), "http://site/run", "/x/run.txt");
  EXPECT_EQ(shell_->events().back().payload["ok"], true);

  EXPECT_EQ(records_.read_download(in_folder("bad.txt")).message(), kNotDownloaded);
  EXPECT_EQ(records_.read_download(in_folder("run.txt")).message(), kNotDownloaded);
  std::string path = in_folder("ok.txt");
  std::string doubled = folder_.string() + "//./ok.txt";
  EXPECT_TRUE(records_.read_download(doubled).ok());
  std::string upper = path;
  upper.replace(upper.size() - 6, 2, "OK");
  EXPECT_EQ(records_.read_download(upper).message(), kNotDownloaded);

  fs::remove(path);
  EXPECT_EQ(records_.read_download(path).message(), "No such file or directory (os error 2)");
}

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
