/*
 * Checks the choice of converter, the arguments given to LibreOffice and the operator's texts,
 * with small shell scripts standing in for soffice. A test installs a script through the
 * process-wide override, writes a dummy deck into a temporary folder and calls convert_deck_to_pdf
 * on it. The scripts write or withhold original.pdf in $6, the output folder, so no real
 * conversion happens. One test does expect Debian's soffice to be installed.
 */
#include "deck/converter.h"

#include <gtest/gtest.h>

#include "deck/testing/deck_fixtures.h"

namespace lumenark::deck {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_script;

const std::string kNoApp =
    "No app on this computer can open this file. Install LibreOffice (free), or save the deck as PDF and import "
    "that.";
const std::string kKeynoteOnly =
    "Keynote isn't on this computer, and only Keynote can open this file. Save the deck as PDF or PowerPoint and "
    "import that.";

// Wraps entries of the form "name: reason" in the text given when converters were tried and
// failed.
std::string could_not_convert(const std::string& entries) {
  return "Could not convert the slides (" + entries + "). Save the deck as PDF and import that instead.";
}

class Converter : public ::testing::Test {
 protected:
  // The override outlives a test, so it is cleared here, before dir_ and the script in it are
  // destroyed.
  void TearDown() override { set_converter_overrides_for_testing({}); }

  // Installs `body` as the stand-in soffice.
  void stand_in(const std::string& body, std::optional<std::chrono::seconds> limit = std::nullopt) {
    fs::path script = write_script(dir_.path() / "soffice", body);
    set_converter_overrides_for_testing({script, limit});
  }

  // The stem is "original", as in the file deck_import stores; the PDF is expected as
  // original.pdf, which the scripts write.
  fs::path input(const std::string& ext) {
    fs::path path = dir_.path() / "deck" / ("original." + ext);
    fs::create_directories(path.parent_path());
    testing::write_text(path, "deck bytes");
    return path;
  }

  TempDir dir_;
};

TEST(CandidateConverters, FollowTheExtension) {
  using C = DeckConverter;
  EXPECT_EQ(candidate_converters("key"), (std::vector<C>{C::keynote}));
  EXPECT_EQ(candidate_converters("odp"), (std::vector<C>{C::libreoffice, C::powerpoint}));
  for (const char* ext : {"pptx", "ppsx", "ppt", "pps"}) {
    EXPECT_EQ(candidate_converters(ext), (std::vector<C>{C::powerpoint, C::keynote, C::libreoffice})) << ext;
  }
}

TEST(PowershellQuote, DoublesApostrophesAndMendsBadBytes) {
  EXPECT_EQ(powershell_quote("/home/o'brien/decks/it's.pptx"), "/home/o''brien/decks/it''s.pptx");
  // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The literal is
  // split because "\xFFb" would be read as a single hex escape.
  EXPECT_EQ(powershell_quote("/tmp/a\xFF" "b"), "/tmp/a\xEF\xBF\xBD" "b");
}

TEST_F(Converter, FindsTheSystemSofficeOrTheStandIn) {
  // Debian's LibreOffice is installed by tools/setup.
  EXPECT_EQ(find_soffice(), fs::path("/usr/lib/libreoffice/program/soffice"));
  EXPECT_EQ(detect_deck_apps(), (DeckApps{false, false, true}));

  set_converter_overrides_for_testing({dir_.path() / "gone", std::nullopt});
  EXPECT_EQ(find_soffice(), std::nullopt);
  EXPECT_EQ(detect_deck_apps(), (DeckApps{false, false, false}));
}

TEST_F(Converter, PassesTheHeadlessArgumentsAndFindsItsPdf) {
  fs::path args = dir_.path() / "args.txt";
  // Records one argument per line, then writes a PDF into the sixth; the five before it are
  // --headless, --norestore, --convert-to, pdf and --outdir.
  stand_in("for a in \"$@\"; do echo \"$a\"; done > '" + args.string() +
           "'\n"
           "echo '%PDF-1.4' > \"$6/original.pdf\"");
  fs::path deck = input("pptx");
  auto converted = convert_deck_to_pdf(deck, deck.parent_path(), "pptx");
  ASSERT_TRUE(converted.ok()) << converted.message();
  EXPECT_EQ(converted->pdf, deck.parent_path() / "original.pdf");
  EXPECT_EQ(converted->converter, DeckConverter::libreoffice);
  EXPECT_EQ(testing::read_text(args), "--headless\n--norestore\n--convert-to\npdf\n--outdir\n" +
                                          deck.parent_path().string() + "\n" + deck.string() + "\n");
}

TEST_F(Converter, FailuresCarryTheConverterAndItsText) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::chrono::seconds> limit;
    std::string expected;
  };
  // For odp, LibreOffice is the one candidate present, so the text has a single entry. The first
  // script's stderr must reach the message, the second sleeps far past its one-second limit, and
  // the third exits with 0 yet leaves no PDF.
  const Case cases[] = {
      {"exit code", "echo 'Error: source file could not be loaded' >&2; exit 1", std::nullopt,
       could_not_convert("libreoffice: exited with exit code: 1: Error: source file could not be loaded")},
      {"past the limit", "sleep 60", std::chrono::seconds(1), could_not_convert("libreoffice: took too long")},
      {"no pdf", "echo 'convert done'", std::nullopt, could_not_convert("libreoffice: LibreOffice made no PDF")},
  };
  for (const Case& c : cases) {
    stand_in(c.script, c.limit);
    fs::path deck = input("odp");
    auto converted = convert_deck_to_pdf(deck, deck.parent_path(), "odp");
    ASSERT_FALSE(converted.ok()) << c.name;
    EXPECT_EQ(converted.message(), c.expected) << c.name;
  }
}

TEST_F(Converter, WithoutAConverterAnswersTheNoAppTexts) {
  set_converter_overrides_for_testing({dir_.path() / "gone", std::nullopt});
  for (const char* ext : {"pptx", "odp", "ppt"}) {
    auto converted = convert_deck_to_pdf(input(ext), dir_.path() / "deck", ext);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.message(), kNoApp) << ext;
  }
}

TEST_F(Converter, KeynoteDecksNeverReachLibreOffice) {
  // This script would succeed if it were run, so the failure shows that LibreOffice was not tried
  // for key.
  stand_in("echo '%PDF-1.4' > \"$6/original.pdf\"");
  auto converted = convert_deck_to_pdf(input("key"), dir_.path() / "deck", "key");
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.message(), kKeynoteOnly);
}

}  // namespace
}  // namespace lumenark::deck
