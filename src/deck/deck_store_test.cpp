/*
 * Checks the deck store from its plain rules up to its command bodies. The DeckRules and
 * DeckAnswers tests call functions that need no data folder on disk, while the DeckStore tests run
 * import, keep, read and delete against a temporary folder and then look at the files left there.
 * Conversions go to a small shell script installed through the converter overrides. Those
 * overrides are shared by the whole process, so the fixture clears them after each test. The last
 * two tests use threads and marker files to show which operations wait for each other.
 */
#include "deck/deck_store.h"

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "deck/testing/deck_fixtures.h"

namespace lumenark::deck {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_script;

shell::Bytes bytes_of(const std::string& text) { return shell::Bytes(text.begin(), text.end()); }

bool is_generated_id(const std::string& id) {
  // rfind with position 0 can only match at the start, so it works as a prefix test. The bare
  // "deck-" (5 bytes) has to be refused here, because the digit search below finds nothing wrong
  // in an empty tail.
  if (id.rfind("deck-", 0) != 0 || id.size() == 5) return false;
  return id.find_first_not_of("0123456789", 5) == std::string::npos;
}

TEST(DeckRules, ExtensionOfTheUploadedName) {
  struct Case {
    std::optional<std::string> name;
    std::string ext;
  };
  const Case cases[] = {
      {std::nullopt, "pptx"},
      {"", "pptx"},
      {"Deck.PPTX", "pptx"},
      {"Easter Sunday.odp", "odp"},
      {".pptx", "pptx"},             // only a leading dot: no extension
      {"deck.", ""},                 // a trailing dot: the empty extension
      {"notes.txt", "txt"},
      {"a/b", "pptx"},
      {"folder.v2/deck", "pptx"},    // only the final component counts
      {"C:\\talks\\Talk.Key", "key"},
      {"..", "pptx"},
      {"old.deck.PPS", "pps"},
      {"t\xC3\xA9.odp", "pptx"},     // not visible ASCII: counts as slides.pptx
      {"deck\x01.odp", "pptx"},
      {"tab\there.ppt", "ppt"},
  };
  // An absent name has no text to print, so the failure message shows "(absent)" instead.
  for (const Case& c : cases) {
    EXPECT_EQ(upload_extension(c.name), c.ext) << c.name.value_or("(absent)");
  }
  for (const char* ext : {"pptx", "ppsx", "ppt", "pps", "key", "odp"}) EXPECT_TRUE(is_accepted_extension(ext));
  // "PPTX" is refused because the check compares lower-case text; upload_extension does the
  // lowering beforehand.
  for (const char* ext : {"pdf", "", "PPTX", "txt", "potx"}) EXPECT_FALSE(is_accepted_extension(ext)) << ext;
}

TEST(DeckRules, DeckIdsAndFileNames) {
  struct Case {
    std::string text;
    bool id;
    bool file_name;
  };
  // The 80 and 81 byte rows sit on either side of the length limit. "a.b" and "slides.pdf"
  // separate the two rules: a dot is fine inside a file name but not in an id.
  const Case cases[] = {
      {"deck-1", true, true},
      {"A_b-9", true, true},
      {std::string(80, 'a'), true, true},
      {std::string(81, 'a'), false, false},
      {"", false, false},
      {"a.b", false, true},
      {"slides.pdf", false, true},
      {".hidden", false, false},
      {"a/b", false, false},
      {"..", false, false},
      {"x y", false, false},
      {"d\xC3\xA9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_deck_id(c.text), c.id) << c.text;
    EXPECT_EQ(is_valid_deck_file_name(c.text), c.file_name) << c.text;
  }
}

TEST(DeckRules, RefusedHeaderIdsAreReplacedSilently) {
  EXPECT_EQ(upload_deck_id(std::string("deck-1")), "deck-1");
  EXPECT_EQ(upload_deck_id(std::string("A_b-9")), "A_b-9");
  // An unusable header is no error for the upload: the answer is a fresh id, not a repaired form
  // of the refused text.
  for (std::optional<std::string> refused :
       {std::optional<std::string>(), std::optional<std::string>("a.b"), std::optional<std::string>(""),
        std::optional<std::string>(std::string(81, 'x')), std::optional<std::string>("d\xC3\xA9")}) {
    EXPECT_TRUE(is_generated_id(upload_deck_id(refused))) << refused.value_or("(absent)");
  }
}

TEST(DeckRules, GeneratedIdsNeverRepeatAcrossThreads) {
  // Far faster than one a millisecond: every id past the first in a millisecond takes the next number.
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // The outer vector has its full size before the threads start, so it does not move, and each
  // thread appends only to its own inner vector. That is why no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(generate_deck_id());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    for (const auto& id : ids) {
      EXPECT_TRUE(is_generated_id(id)) << id;
      all.insert(id);
    }
    // Within one thread the numbers must rise strictly. substr(5) skips "deck-", and the rest is
    // compared as a number, not as text.
    for (std::size_t i = 1; i < ids.size(); ++i) {
      EXPECT_LT(std::stoull(ids[i - 1].substr(5)), std::stoull(ids[i].substr(5)));
    }
  }
  // The set drops duplicates, so it holds 4 * 2000 = 8000 entries only when no two threads got the
  // same id.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

TEST(DeckRules, DeckDirIsInsideTheStore) {
  auto dir = deck_dir("/data/com.lumenark.app", "deck-7");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir.value(), fs::path("/data/com.lumenark.app/decks/deck-7"));
  // Joined to the store's path unchecked, ".." would lead to the data folder itself, outside
  // "decks".
  for (const char* id : {"..", "a/b", "x.y", ""}) {
    auto refused = deck_dir("/data/com.lumenark.app", id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "Unknown deck");
  }
}

TEST(DeckAnswers, KeepTheFrontEndsKeyOrder) {
  DeckRecord record{"deck-1", "odp", "libreoffice", std::nullopt, "slides.pdf", 1234};
  // The dumps are compared as text, so a change in key order fails the test even when the values
  // are right. An unset app must appear as null, not be left out.
  EXPECT_EQ(to_json(record).dump(),
            R"({"deckId":"deck-1","ext":"odp","converter":"libreoffice","app":null,"pdf":"slides.pdf","size":1234})");
  record.app = "powerpoint";
  EXPECT_EQ(to_json(record)["app"], "powerpoint");
  EXPECT_EQ(to_json(DeckApps{false, false, true}).dump(),
            R"({"keynote":false,"powerpoint":false,"libreoffice":true})");
}

// A store in a temporary data folder, with a stand-in soffice where a test installs one.
class DeckStore : public ::testing::Test {
 protected:
  // The overrides outlive the fixture object. Left in place, they would point the next test at a
  // script in a folder that has been removed.
  void TearDown() override { set_converter_overrides_for_testing({}); }

  std::string data() const { return dir_.path().string(); }
  fs::path folder(const std::string& id) const { return dir_.path() / "decks" / id; }

  // Installs a shell script as the converter. Calling it again in the same test overwrites the
  // script, which is how a test changes from a working conversion to a failing one.
  void stand_in(const std::string& body, std::optional<std::chrono::seconds> limit = std::nullopt) {
    fs::path script = write_script(dir_.path() / "soffice", body);
    set_converter_overrides_for_testing({script, limit});
  }

  Result<DeckRecord> import(const std::string& content, shell::Headers headers) {
    return deck_import(data(), shell::Payload(bytes_of(content)), headers);
  }

  // Destroyed after TearDown has cleared the overrides, and takes the store and the script with
  // it.
  TempDir dir_;
};

// Writes a small PDF-looking file where LibreOffice would: $6 is the output folder.
constexpr const char* kMakesPdf = "printf '%%PDF-1.4 stand-in' > \"$6/original.pdf\"";

TEST_F(DeckStore, BodyAndExtensionAreCheckedBeforeTheDisk) {
  shell::Headers txt{{"x-file-name", "notes.txt"}};
  // Both the body and the extension are wrong here, so the message shows that the body is checked
  // first.
  auto json_body = deck_import(data(), shell::Payload(shell::Json::object()), txt);
  ASSERT_FALSE(json_body.ok());
  EXPECT_EQ(json_body.message(), "Expected the file's bytes");
  auto kept_json = deck_keep(data(), shell::Payload(shell::Json("x")), {});
  ASSERT_FALSE(kept_json.ok());
  EXPECT_EQ(kept_json.message(), "Expected the file's bytes");

  auto txt_import = import("x", txt);
  ASSERT_FALSE(txt_import.ok());
  EXPECT_EQ(txt_import.message(), "Unsupported slide file: .txt");
  // The name "deck." has an empty extension, which is why the message ends in a bare dot.
  auto dot = deck_keep(data(), shell::Payload(bytes_of("x")), {{"x-file-name", "deck."}});
  ASSERT_FALSE(dot.ok());
  EXPECT_EQ(dot.message(), "Unsupported slide file: .");
  // The refusals above must not have created even the store's top folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "decks"));
}

TEST_F(DeckStore, ImportStoresTheOriginalAndTheSlides) {
  stand_in(kMakesPdf);
  // The upper-case extension must come back as "odp" and name the stored file "original.odp". The
  // size is that of the upload, 9 bytes for "odp bytes", not that of the PDF.
  auto record = import("odp bytes", {{"x-file-name", "Easter.ODP"}, {"x-deck-id", "easter"}});
  ASSERT_TRUE(record.ok()) << record.message();
  EXPECT_EQ(to_json(record.value()).dump(),
            R"({"deckId":"easter","ext":"odp","converter":"libreoffice","app":null,"pdf":"slides.pdf","size":9})");
  EXPECT_EQ(testing::read_text(folder("easter") / "original.odp"), "odp bytes");
  // The script writes "original.pdf", but the finished deck may hold that content only as
  // "slides.pdf".
  EXPECT_FALSE(fs::exists(folder("easter") / "original.pdf"));

  auto slides = deck_read(data(), "easter", "slides.pdf");
  ASSERT_TRUE(slides.ok()) << slides.message();
  EXPECT_EQ(slides.value(), bytes_of("%PDF-1.4 stand-in"));

  // Without a header id the deck gets a generated one.
  auto unnamed = import("pptx bytes", {});
  ASSERT_TRUE(unnamed.ok()) << unnamed.message();
  EXPECT_TRUE(is_generated_id(unnamed->deck_id)) << unnamed->deck_id;
  EXPECT_EQ(unnamed->ext, "pptx");
  EXPECT_TRUE(fs::exists(folder(unnamed->deck_id) / "original.pptx"));
}

TEST_F(DeckStore, FailedConversionRemovesTheDeck) {
  stand_in(kMakesPdf);
  ASSERT_TRUE(import("first", {{"x-deck-id", "deck-1"}}).ok());
  ASSERT_TRUE(fs::exists(folder("deck-1") / "slides.pdf"));

  // What the script writes to standard error must reach the operator inside the error text,
  // together with the exit code.
  stand_in("echo 'Error: source file could not be loaded' >&2; exit 1");
  auto failed = import("second", {{"x-deck-id", "deck-1"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(),
            "Could not convert the slides (libreoffice: exited with exit code: 1: Error: source file could not be "
            "loaded). Save the deck as PDF and import that instead.");
  // The folder goes as a whole, including the slides of the first, successful import under this
  // id.
  EXPECT_FALSE(fs::exists(folder("deck-1")));
}

TEST_F(DeckStore, NoConverterAnswersTheNoAppText) {
  // The override names a program that does not exist, so there is nothing to convert with.
  set_converter_overrides_for_testing({dir_.path() / "gone", std::nullopt});
  auto failed = import("x", {{"x-file-name", "talk.pptx"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(),
            "No app on this computer can open this file. Install LibreOffice (free), or save the deck as PDF and "
            "import that.");
  // The upload had no id header, so the test cannot know the folder's name and checks that the
  // store is empty instead. is_empty throws when its path is missing, so "decks" itself has to
  // exist.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "decks"));
}

TEST_F(DeckStore, KeepStoresWithoutConvertingAndDropsOldSlides) {
  stand_in(kMakesPdf);
  ASSERT_TRUE(import("converted", {{"x-deck-id", "deck-2"}}).ok());
  ASSERT_TRUE(fs::exists(folder("deck-2") / "slides.pdf"));

  // An empty byte body is a valid upload with size 0, unlike a JSON body, which is refused.
  auto kept = deck_keep(data(), shell::Payload(shell::Bytes{}), {{"x-deck-id", "deck-2"}, {"x-file-name", "k.key"}});
  ASSERT_TRUE(kept.ok()) << kept.message();
  EXPECT_EQ(to_json(kept.value()).dump(),
            R"({"deckId":"deck-2","ext":"key","converter":"lumenark","app":null,"pdf":"","size":0})");
  EXPECT_FALSE(fs::exists(folder("deck-2") / "slides.pdf"));
  // The first upload was stored as .pptx and this one as .key, so overwriting the same file name
  // would not be enough: the old original has to go too.
  EXPECT_FALSE(fs::exists(folder("deck-2") / "original.pptx"));
  EXPECT_EQ(fs::file_size(folder("deck-2") / "original.key"), 0u);
}

TEST_F(DeckStore, ReadChecksTheNameThenTheDeck) {
  ASSERT_TRUE(deck_keep(data(), shell::Payload(bytes_of("abc")), {{"x-deck-id", "d"}}).ok());
  struct Case {
    std::string id;
    std::string name;
    std::string error;
  };
  // The rows follow the order of the checks: file name, then deck id, then the disk. The last one
  // passes both rules and fails because a kept deck has no slides.
  const Case cases[] = {
      {"d", ".hidden", "Unknown file"},
      {"d", "a/b", "Unknown file"},
      {"x.y", ".hidden", "Unknown file"},  // the name is checked first
      {"x.y", "slides.pdf", "Unknown deck"},
      {"d", "slides.pdf", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto read = deck_read(data(), c.id, c.name);
    ASSERT_FALSE(read.ok()) << c.id << " " << c.name;
    EXPECT_EQ(read.message(), c.error) << c.id << " " << c.name;
  }
  auto original = deck_read(data(), "d", "original.pptx");
  ASSERT_TRUE(original.ok()) << original.message();
  EXPECT_EQ(original.value(), bytes_of("abc"));
}

TEST_F(DeckStore, DeleteRemovesTheFolderAndIgnoresMissingDecks) {
  ASSERT_TRUE(deck_keep(data(), shell::Payload(bytes_of("abc")), {{"x-deck-id", "gone-soon"}}).ok());
  EXPECT_TRUE(deck_delete(data(), "gone-soon").ok());
  EXPECT_FALSE(fs::exists(folder("gone-soon")));
  EXPECT_TRUE(deck_delete(data(), "never-was").ok());
  // Unchecked, this id would lead back to "decks" and delete the whole store.
  auto refused = deck_delete(data(), "../decks");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Unknown deck");
}

TEST_F(DeckStore, ConcurrentImportsNeverRunLibreOfficeSideBySide) {
  // The stand-in fails when another copy of it is running, as a second LibreOffice on one profile does.
  fs::path running = dir_.path() / "running";
  // mkdir either creates the folder or fails in one step, so it serves as a lock between copies of
  // the script. The sleep holds it for 0.2 seconds, long enough for an overlap to show.
  stand_in("mkdir '" + running.string() + "' 2>/dev/null || { echo 'profile in use' >&2; exit 81; }\n" +
           "sleep 0.2\n" + kMakesPdf + "\nrmdir '" + running.string() + "'");
  std::vector<std::future<Result<DeckRecord>>> imports;
  for (int i = 0; i < 4; ++i) {
    // Each import gets an id of its own, so the lock per deck id cannot be what keeps the
    // conversions apart. launch::async forces real threads; deferred calls would run one by one in
    // get() and prove nothing.
    imports.push_back(std::async(std::launch::async, [this] { return import("x", {}); }));
  }
  std::set<std::string> ids;
  for (auto& pending : imports) {
    auto record = pending.get();
    ASSERT_TRUE(record.ok()) << record.message();
    ids.insert(record->deck_id);
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(DeckStore, DeleteOfADeckWaitsForItsImport) {
  fs::path started = dir_.path() / "started";
  fs::path release = dir_.path() / "release";
  // The script reports that it has started and then waits for the release file, which holds the
  // import in the middle of its conversion for as long as the test needs.
  stand_in("touch '" + started.string() + "'\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n" +
           kMakesPdf);
  auto importing = std::async(std::launch::async, [this] { return import("x", {{"x-deck-id", "shared"}}); });
  while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  auto deleting = std::async(std::launch::async, [this] { return deck_delete(data(), "shared"); });
  // The delete must still be waiting: it may not pull the folder out from under the conversion.
  EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Lets the script finish, and with it the import that the delete is waiting for.
  testing::write_text(release, "");

  auto record = importing.get();
  ASSERT_TRUE(record.ok()) << record.message();
  EXPECT_TRUE(deleting.get().ok());
  // The import succeeded first and the delete ran after it, so nothing of the deck remains.
  EXPECT_FALSE(fs::exists(folder("shared")));
}

}  // namespace
}  // namespace lumenark::deck
