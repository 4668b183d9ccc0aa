// Real conversions through Debian's LibreOffice. Each test runs with HOME in a temporary folder, so
// the soffice it starts (which inherits our environment) makes a throw-away profile there.
#include <stdlib.h>

#include <regex>

#include <gtest/gtest.h>

#include "deck/deck_store.h"
#include "deck/hidden_process.h"
#include "deck/testing/deck_fixtures.h"

namespace lumenark::deck {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// One page per slide is expected, so the length of this list is the page count checked later.
const std::vector<std::string> kSlides = {"Welcome", "Amazing Grace", "Benediction"};

class SofficeDeck : public ::testing::Test {
 protected:
  // The environment must be set before the first soffice starts. XDG_CONFIG_HOME is removed
  // because it would take precedence over HOME when the profile's place is chosen.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    odp_ = work_.path() / "service.odp";
    testing::write_sample_odp(odp_, kSlides);
  }

  std::string data() const { return data_.path().string(); }

  // The page count pdfinfo reads, or -1.
  static int page_count(const fs::path& pdf) {
    auto info = run_hidden_process({"pdfinfo", pdf.string()}, std::chrono::seconds(60));
    if (!info.ok()) {
      ADD_FAILURE() << info.message();
      return -1;
    }
    std::smatch match;
    // "Pages:" must start a line, so the same word further along a title line does not match;
    // "Pages:   3" gives 3.
    static const std::regex pages(R"((?:^|\n)Pages:\s+(\d+))");
    if (!std::regex_search(info.value(), match, pages)) return -1;
    return std::stoi(match[1]);
  }

  // Checks the stored PDF and what deck_read serves, then deletes the deck, so it must come last
  // in a test. It returns void because the ASSERT macros need that.
  void expect_served_and_deleted(const DeckRecord& record) {
    fs::path slides = data_.path() / "decks" / record.deck_id / "slides.pdf";
    EXPECT_EQ(page_count(slides), static_cast<int>(kSlides.size()));

    auto served = deck_read(data(), record.deck_id, "slides.pdf");
    ASSERT_TRUE(served.ok()) << served.message();
    EXPECT_EQ(served.value(), testing::read_bytes(slides));
    EXPECT_EQ(std::string(served->begin(), served->begin() + 5), "%PDF-");

    ASSERT_TRUE(deck_delete(data(), record.deck_id).ok());
    // The parent of slides.pdf is the deck's folder, so the original must be gone too.
    EXPECT_FALSE(fs::exists(slides.parent_path()));
  }

  TempDir home_;
  TempDir work_;
  TempDir data_;
  fs::path odp_;
};

TEST_F(SofficeDeck, ImportsAnOpenDocumentDeck) {
  // With no x-deck-id the id is generated. The name stays percent-encoded, which does not matter
  // here: the extension is what follows the last dot.
  auto record = deck_import(data(), shell::Payload(testing::read_bytes(odp_)),
                            {{"x-file-name", "Sunday%20Service.odp"}});
  ASSERT_TRUE(record.ok()) << record.message();
  EXPECT_EQ(record->ext, "odp");
  EXPECT_EQ(record->converter, "libreoffice");
  EXPECT_EQ(record->app, std::nullopt);
  EXPECT_EQ(record->pdf, "slides.pdf");
  EXPECT_EQ(record->size, fs::file_size(odp_));
  expect_served_and_deleted(record.value());
}

TEST_F(SofficeDeck, ImportsAPowerPointDeckMadeByLibreOffice) {
  // Makes a real pptx from the sample. This run bypasses the converter's own serialisation, so it
  // has to finish before deck_import starts soffice on the same profile.
  auto made = run_hidden_process({"/usr/lib/libreoffice/program/soffice", "--headless", "--norestore", "--convert-to",
                                  "pptx", "--outdir", work_.path().string(), odp_.string()},
                                 std::chrono::seconds(180));
  ASSERT_TRUE(made.ok()) << made.message();
  fs::path pptx = work_.path() / "service.pptx";
  ASSERT_TRUE(fs::exists(pptx));

  auto record = deck_import(data(), shell::Payload(testing::read_bytes(pptx)),
                            {{"x-file-name", "Service.PPTX"}, {"x-deck-id", "sunday-1"}});
  ASSERT_TRUE(record.ok()) << record.message();
  EXPECT_EQ(record->deck_id, "sunday-1");
  EXPECT_EQ(record->ext, "pptx");
  EXPECT_EQ(record->converter, "libreoffice");
  // The upload is stored under a fixed stem with the lower-cased extension, whatever the file was
  // called.
  EXPECT_TRUE(fs::exists(data_.path() / "decks" / "sunday-1" / "original.pptx"));
  expect_served_and_deleted(record.value());
}

}  // namespace
}  // namespace lumenark::deck
