/*
 * Small literal inputs go through both readers, and the results are compared as whole slot arrays
 * or exact error texts, so a change in slot order or wording shows at once. The sermon tests share
 * one JSON literal, and the refused variants are made from it by text replacement. Its line breaks
 * and spacing are therefore part of the expected line and column numbers.
 */
#include "library/library_lines.h"

#include <gtest/gtest.h>

namespace lumenark::library {
namespace {

using Values = std::array<std::string, trovex::builder::kLibraryFieldCount>;

// One input covers leading blank lines, a CRLF ending, a book name with spaces, a verse number
// that starts again and a last line without a line break.
TEST(BibleDocuments, OneContentDocumentPerVerse) {
  const auto documents = bible_documents(
      "\nGenesis 1\n\n  1 In the beginning God created the heaven and the earth.\n"
      "  2 And the earth was without form, and void.\r\nSong of Solomon 2\n\n  1 I am the rose of Sharon.");
  ASSERT_TRUE(documents.ok()) << documents.error().message;
  ASSERT_EQ(documents.value().size(), 3u);
  EXPECT_EQ(documents.value()[0].values,
            (Values{"Genesis 1", "", "In the beginning God created the heaven and the earth.", "Bible", "Genesis 1:1",
                    "", "Genesis 1:1", "content", ""}));
  EXPECT_EQ(documents.value()[1].values[2], "And the earth was without form, and void.");
  EXPECT_EQ(documents.value()[2].values[4], "Song of Solomon 2:1");
  EXPECT_EQ(documents.value()[2].values[0], "Song of Solomon 2");
}

// The messages quote the line with its leading and trailing spaces. Empty input has no line to
// blame, so its message carries no number.
TEST(BibleDocuments, RefusesLinesOfNeitherForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  1 In the beginning", "line 1: a verse before the first chapter line:   1 In the beginning"},
      {"Genesis 1\n  In the beginning", "line 2: not a verse line:   In the beginning"},
      {"Genesis 1\nGenesis", "line 2: not a chapter line: Genesis"},
      {"Genesis 1\n  1 ", "line 2: a verse without text:   1 "},
      {"", "the Bible text holds no verse"},
  };
  for (const auto& [text, message] : cases) {
    const auto documents = bible_documents(text);
    ASSERT_FALSE(documents.ok()) << text;
    EXPECT_EQ(documents.error().message, message);
  }
}

// The three blocks vary the optional keys: `ref` is null in the heading, `level` is null in the
// first paragraph and absent in the second. The heading must give no record, so three blocks
// become one title and two paragraphs.
constexpr const char* kSermon = R"({
  "id": "25-0105", "title": "Grace For The New Year", "sermonCode": "25-0105", "location": "Bristol",
  "content": [
    {"type": "heading", "text": "Grace", "level": 1, "ref": null},
    {"type": "paragraph", "text": "Grace is a gift.", "level": null, "ref": "1"},
    {"type": "paragraph", "text": "Let us pray.", "ref": "2"}
  ]
})";

TEST(SermonDocuments, OneTitleRecordAndOneRecordPerParagraph) {
  const auto documents = sermon_documents(kSermon, "25-0105");
  ASSERT_TRUE(documents.ok()) << documents.error().message;
  ASSERT_EQ(documents.value().size(), 3u);
  EXPECT_EQ(documents.value()[0].values, (Values{"Grace For The New Year", "grace for the new year", "", "Message",
                                                 "25-0105", "25-0105", "Bristol", "metadata", ""}));
  EXPECT_EQ(documents.value()[2].values, (Values{"Grace For The New Year", "", "Let us pray.", "Message", "25-0105",
                                                 "25-0105", "Bristol", "content", "2"}));
  // title_raw is empty in a paragraph record, so its key is missing here instead of appearing as
  // an empty string.
  EXPECT_EQ(library_document_json(documents.value()[2]),
            R"({"title":"Grace For The New Year","body":"Let us pray.","source":"Message","id":"25-0105",)"
            R"("code":"25-0105","location":"Bristol","doc_type":"content","paragraph_ref":"2"})");
}

TEST(SermonDocuments, RefusesFilesThatAreNoMessage) {
  std::string no_location = kSermon;
  no_location.replace(no_location.find(R"("location": "Bristol",)"), 22, "");
  std::string twice = kSermon;
  twice.replace(twice.find(R"("title")"), 7, R"("id": "x", "title")");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {no_location, "missing field `location` at line 8 column 1"},
      {twice, "duplicate field `id` at line 2 column 23"},
      {"{", "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column 1"},
  };
  for (const auto& [json, message] : cases) {
    const auto documents = sermon_documents(json, "25-0105");
    ASSERT_FALSE(documents.ok());
    EXPECT_EQ(documents.error().message, message);
  }
  // The JSON itself is valid here; only the stem differs.
  EXPECT_EQ(sermon_documents(kSermon, "25-0112").error().message, "the id 25-0105 does not match the file name");
}

}  // namespace
}  // namespace lumenark::library
