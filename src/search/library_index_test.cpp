/*
 * Checks loading, clearing and searching the local index copy against a small fixture index
 * written to a temporary place. Most tests go through the shell commands init_index, clear_index
 * and search, and compare the answer texts, the files left on disk and the index held in AppState.
 * The memo, unknown-folder and threading tests call the functions directly. A test that expects a
 * copy must call install() before init_index.
 */
#include "search/library_index.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/testing/command_harness.h"
#include "cast/testing/fake_app.h"
#include "search/search_commands.h"
#include "search/testing/library_fixture.h"
#include "trovex/schema/schema.h"
#include "trovex/schema/term.h"

namespace lumenark::search {
namespace {

namespace fs = std::filesystem;
using testing::paragraph;

// These repeat load_search_index's two success answers word for word; they tell the tests whether
// a load copied or reused.
constexpr const char* kCopied = "Prebuilt index successfully copied and loaded.";
constexpr const char* kFromDisk = "Index loaded from disk.";

class IndexCopy : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(app().paths().home); }

  shell::App& app() { return harness_.app(); }
  AppState& state() { return *app().states().get<AppState>(); }
  fs::path resources() const { return harness_paths_.resource_dir; }
  fs::path local() const { return fs::path(harness_paths_.roaming_data) / "search_index_v1"; }
  fs::path installed() const { return resources() / "prebuilt_index" / "search_index_v1"; }

  // Without arguments this writes a complete index to the installed place. Passing local() as
  // `where` plants a working copy that no load has made, and fewer `fields` give it an outdated
  // schema.
  void install(const std::vector<std::string>& fields = testing::installed_field_names(), fs::path where = {}) {
    if (where.empty()) where = installed();
    testing::write_library_index(where, {{paragraph("p1", "47-0412", "Faith", "faith is the substance")}}, fields);
  }
  shell::InvokeResponse call(const std::string& name) { return harness_.call(name); }
  // Takes mu as a search would and returns an own reference, so the index stays alive after a
  // later load or clear drops it from the state.
  std::shared_ptr<LoadedIndex> held() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().index;
  }

  app::testing::CommandHarness harness_{register_search_commands};
  // Must stay declared after harness_, from which it is initialised.
  shell::Paths harness_paths_ = harness_.app().paths();
};

// The files of a folder, less the reader's lock file that opening a loaded index's searcher adds.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != ".trovex-meta.lock") names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets two folders be compared as lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(IndexCopy, FirstLoadCopiesTheTopLevelFilesThenReusesTheCopy) {
  install();
  fs::create_directories(installed() / "nested");
  std::ofstream(installed() / "nested" / "x") << "x";
  auto first = call("init_index");
  EXPECT_EQ(first.json, kCopied) << first.error;
  auto expected = names_in(installed());
  // The subfolder exists in the installed index but must be missing from the copy, which takes
  // regular files only.
  expected.erase(std::find(expected.begin(), expected.end(), "nested"));
  EXPECT_EQ(names_in(local()), expected);
  EXPECT_FALSE(fs::exists(local().parent_path() / "search_index_v1.partial"));
  // Keeping this reference also keeps the old object's address in use, so the inequality below
  // cannot fail through a reused address.
  auto before = held();
  ASSERT_NE(before, nullptr);

  EXPECT_EQ(call("init_index").json, kFromDisk);
  EXPECT_NE(held(), before);  // replaced by the newly opened one
}

TEST_F(IndexCopy, ALoadedIndexSearchesWithTheSearcherOpenedAtLoad) {
  install();
  ASSERT_EQ(call("init_index").json, kCopied);
  // A search that opened its own searcher would have to read the meta file again.
  fs::remove(local() / "meta.json");
  // The second round shows that the searcher still answers after it has served a search.
  for (int i = 0; i < 2; ++i) {
    auto found = harness_.call("search", {{"query", "faith"}, {"mode", "sermon-content"}});
    EXPECT_EQ(found.error, "");
    EXPECT_EQ(found.json.value("totalCount", 0), 1) << found.json.dump();
  }
}

TEST_F(IndexCopy, DocFreqMemoAnswersTheSearchersCountsAlsoOnceFull) {
  const fs::path folder = fs::path(app().paths().home) / "memo_index";
  testing::write_library_index(folder, {{paragraph("p1", "47-0412", "Faith", "faith and hope"),
                                         paragraph("p2", "47-0412", "Faith", "faith is the substance")}});
  auto index = open_search_index(folder);
  ASSERT_TRUE(index.ok()) << index.error().display();
  const LoadedIndex loaded(*index);
  ASSERT_TRUE(loaded.provider.ok());
  const trovex::Searcher searcher = loaded.provider->current();
  const trovex::Field body = trovex::schema_get_field(searcher.schema(), "body").value();
  const auto term = [&](const std::string& text) { return trovex::term_from_field_text(body, text); };
  DocFreqMemo memo;
  const auto count = [&](const std::string& text) { return memo.doc_freq(searcher, term(text)).value(); };
  // The first pass reads the counts from the searcher, the second finds them in the memo. "faith"
  // stands in both bodies and "hope" in one; "charity" shows that a count of zero is remembered
  // like the others.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(count("faith"), 2u);
    EXPECT_EQ(count("hope"), 1u);
    EXPECT_EQ(count("charity"), 0u);
  }
  // The same text in another field is another term.
  const trovex::Field code = trovex::schema_get_field(searcher.schema(), "code").value();
  EXPECT_EQ(memo.doc_freq(searcher, trovex::term_from_field_text(code, "faith")).value(), 0u);
  // The memo already holds 4 counts, so w0 to w4091 fill it to 4096. w4092 then clears it, and 5
  // words remain at the end, which means "faith" and "hope" below are read from the searcher
  // again.
  for (std::size_t i = 0; i <= DocFreqMemo::kMaxTerms; ++i) ASSERT_EQ(count("w" + std::to_string(i)), 0u);
  EXPECT_EQ(count("faith"), 2u);
  EXPECT_EQ(count("hope"), 1u);
}

TEST_F(IndexCopy, UnusableCopiesAndCutShortCopiesAreMadeAnew) {
  install();
  // A copy whose schema lacks paragraph_ref.
  auto old_fields = testing::installed_field_names();
  // Relies on paragraph_ref being the last of the field names.
  old_fields.pop_back();
  install(old_fields, local());
  EXPECT_EQ(call("init_index").json, kCopied);
  // The replacement has the full schema, so this load keeps it instead of copying once more.
  EXPECT_EQ(call("init_index").json, kFromDisk);
  // A copy that does not open.
  std::ofstream(local() / "meta.json", std::ios::trunc) << "{";
  EXPECT_EQ(call("init_index").json, kCopied);
  // What a crash in the middle of a copy leaves: the partial folder, never the local one.
  fs::remove_all(local());
  fs::create_directories(local().parent_path() / "search_index_v1.partial");
  std::ofstream(local().parent_path() / "search_index_v1.partial" / "meta.json") << "{";
  EXPECT_EQ(call("init_index").json, kCopied);
  EXPECT_EQ(names_in(local()), names_in(installed()));
}

// One flipped byte in the body of any segment file ends the copy, which leaves nothing behind that
// a later start could open; the whole index then copies as before.
TEST_F(IndexCopy, ASegmentFileWhoseChecksumDoesNotMatchEndsTheCopy) {
  install();
  std::vector<std::string> segment_files;
  for (const std::string& name : names_in(installed())) {
    // The flip below hits byte 0, which belongs to the footer when a body is empty; the size limit
    // keeps tiny files like that out.
    if (name.size() > 33 && name[32] == '.' && fs::file_size(installed() / name) > 100) segment_files.push_back(name);
  }
  ASSERT_GE(segment_files.size(), 3u);
  for (const std::string& name : segment_files) {
    // The same flip runs twice: the first damages the file, the second restores it, as 0x41 ^ 0x10
    // is 0x51 and 0x51 ^ 0x10 is 0x41 again. The installed index is therefore intact before the
    // next name.
    for (const bool flipped : {true, false}) {
      std::fstream file(installed() / name, std::ios::in | std::ios::out | std::ios::binary);
      const char byte = static_cast<char>(file.get());
      // Needed to overwrite the byte just read, and a file stream requires a seek between reading
      // and writing.
      file.seekp(0);
      file.put(static_cast<char>(byte ^ 0x10));
      file.close();
      if (!flipped) {
        EXPECT_EQ(call("init_index").json, kCopied) << name;
        // Removes the good copy; otherwise the next init_index would open it from disk and never
        // read the damaged installed file.
        EXPECT_EQ(call("clear_index").kind, shell::InvokeResponse::Kind::kJson);
        continue;
      }
      auto damaged = call("init_index");
      // The other files are intact, so the message names this one in whatever order the folder is
      // copied.
      EXPECT_EQ(damaged.error, "Failed to copy index file: " + name + ": its checksum does not match");
      EXPECT_FALSE(fs::exists(local())) << name;
      EXPECT_FALSE(fs::exists(local().parent_path() / "search_index_v1.partial")) << name;
      EXPECT_EQ(held(), nullptr);
    }
  }
}

TEST_F(IndexCopy, MissingOrBrokenInstalledIndexIsReportedAndLeavesTheStateAlone) {
  fs::create_directories(resources() / "themessage");
  std::ofstream(resources() / "readme.txt") << "x";
  ::testing::internal::CaptureStdout();
  // The lookup also tries places relative to the working directory, so this test must run where
  // none of them holds an index.
  auto missing = call("init_index");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  auto scan_start = std::string("Index Not Found. Resources Scan:\nBase: ") + resources().string() + "\n";
  // rfind from position 0 matches at the start only, so this is a prefix test. The entries are
  // looked for separately, as their order is not fixed.
  ASSERT_EQ(missing.error.rfind(scan_start, 0), 0u) << missing.error;
  EXPECT_NE(missing.error.find("  - themessage\n"), std::string::npos);
  EXPECT_NE(missing.error.find("  - readme.txt\n"), std::string::npos);
  // The scan's last line break, then the format's own.
  EXPECT_EQ(missing.error.substr(missing.error.size() - 40), "\n\nTarget: prebuilt_index/search_index_v1");
  EXPECT_NE(printed.find("--- DEBUG: CWD is "), std::string::npos);
  EXPECT_NE(printed.find(" (Failed to resolve prebuilt_index/search_index_v1) ---\n"), std::string::npos);
  EXPECT_EQ(held(), nullptr);

  fs::create_directories(installed().parent_path());
  // A plain file passes the existence test of the lookup, so the error comes from the later folder
  // check.
  std::ofstream(installed()) << "not a folder";
  EXPECT_EQ(call("init_index").error, "Prebuilt index path is not a directory.");

  fs::remove(installed());
  fs::create_directories(installed());
  // This name does not have the form of a segment file, so it is copied without a checksum test.
  // The copy succeeds and it is the opening that fails, as there is no meta.json.
  std::ofstream(installed() / "segment.idx") << "x";
  auto unopenable = call("init_index");
  EXPECT_EQ(unopenable.error.rfind("Failed to open copied prebuilt index: ", 0), 0u) << unopenable.error;
  EXPECT_EQ(held(), nullptr);
}

TEST_F(IndexCopy, FallbackPlacesAreFoundAndNamed) {
  install(testing::installed_field_names(), resources() / "_up_" / "public" / "prebuilt_index" / "search_index_v1");
  ::testing::internal::CaptureStdout();
  auto loaded = call("init_index");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(loaded.json, kCopied) << loaded.error;
  // Comparing the entire output also shows that the failed direct lookup prints nothing and that
  // the first fallback ends the search.
  EXPECT_EQ(printed, "--- DEBUG: Found via RESOLVE at " +
                         (resources() / "_up_/public/prebuilt_index/search_index_v1").string() + " ---\n");
}

TEST_F(IndexCopy, ClearDropsTheIndexEvenWithoutAFolder) {
  install();
  EXPECT_EQ(call("init_index").json, kCopied);
  EXPECT_EQ(call("clear_index").json, "Index directory cleared. Restart app or click Re-index to rebuild.");
  EXPECT_FALSE(fs::exists(local()));
  EXPECT_EQ(held(), nullptr);

  EXPECT_EQ(call("init_index").json, kCopied);
  // The folder disappears while its index is still loaded; clearing must drop the index all the
  // same.
  fs::remove_all(local());
  EXPECT_EQ(call("clear_index").json, "Index directory does not exist. Nothing to clear.");
  EXPECT_EQ(held(), nullptr);
  EXPECT_EQ(harness_.call("search", {{"query", "faith"}, {"mode", "bible"}}).error, "Index not initialized");
}

TEST(IndexCopyPaths, FoldersTheShellCannotGiveAreReported) {
  cast::testing::FakeApp app;
  AppState state;
  // A new FakeApp has no data folder, and both functions stop there before touching the state or
  // the disk.
  EXPECT_EQ(load_search_index(app, state).message(), "The application data folder is unknown");
  EXPECT_EQ(clear_search_index(app, state).message(), "The application data folder is unknown");
  trovex::testing::TempDir root;
  shell::Paths paths;
  // Only the data folder is set, so the load gets past its first check and fails for want of a
  // resource folder. This too needs a working directory with no index in the development places.
  paths.roaming_data = root.path().string();
  app.set_paths(paths);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(load_search_index(app, state).message(),
            "Index Not Found. Resources Scan:\nFailed to get resource_dir()\n\nTarget: prebuilt_index/search_index_v1");
  ::testing::internal::GetCapturedStdout();
}

TEST_F(IndexCopy, LoadsMeetingEachOtherLeaveOneWholeCopy) {
  install();
  std::vector<std::thread> loads;
  // Each thread writes its own element and the vector is not resized, so no lock is needed. The
  // preset failure would show up below if a load left no answer.
  std::vector<Result<std::string>> answers(4, fail("not run"));
  for (int i = 0; i < 4; ++i) loads.emplace_back([&, i] { answers[i] = load_search_index(app(), state()); });
  for (auto& load : loads) load.join();
  int copied = 0;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.ok()) << answer.message();
    copied += *answer == kCopied;
  }
  // load_mu lets one load in first, which finds no copy and makes it; the other three then open
  // that copy from disk.
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(names_in(local()), names_in(installed()));
}

}  // namespace
}  // namespace lumenark::search
