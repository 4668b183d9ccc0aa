/*
 * Tests the sermon reader from two sides. The SermonContent tests call parse_message and
 * message_json directly and pin the exact JSON and error texts, columns included. The
 * SermonCommand tests go through the registered command instead: they write real files into the
 * harness's resource folder and compare what "get_sermon_content" answers. kSermon serves both
 * halves, so a change to it shows up in the parse test and in the command tests.
 */
#include "search/sermon_content.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/testing/command_harness.h"
#include "search/search_commands.h"

namespace lumenark::search {
namespace {

namespace fs = std::filesystem;

// Carries unknown keys at both depths ("extra" and "more") and puts "level" before "text", so the
// tests can see keys being skipped and the written order differing from the read order.
constexpr const char* kSermon =
    R"({"id":"47-0412","title":"Faith Is The Substance","sermonCode":"47-0412","location":"Oakland CA",)"
    R"("extra":{"x":[1,2]},"content":[{"type":"heading","level":2,"text":"Faith","more":1},{"type":"p"}]})";

TEST(SermonContent, ReadsTheRecordAndWritesEveryKeyInOrder) {
  auto message = parse_message(kSermon);
  ASSERT_TRUE(message.ok()) << message.message();
  EXPECT_EQ(message_json(*message).dump(),
            R"({"id":"47-0412","title":"Faith Is The Substance","sermonCode":"47-0412","location":"Oakland CA",)"
            R"("content":[{"type":"heading","text":"Faith","level":2,"ref":null},)"
            R"({"type":"p","text":null,"level":null,"ref":null}]})");
  // The array forms, with null for the optional values.
  auto arrays = parse_message(R"(["a","b","c","d",[["p",null,-3,"r"]]])");
  ASSERT_TRUE(arrays.ok()) << arrays.message();
  // The null becomes an empty optional, and -3 shows that a level may be negative.
  EXPECT_EQ(arrays->content.at(0), (ContentBlock{"p", std::nullopt, -3, "r"}));
}

TEST(SermonContent, RefusesWhatTheRecordDoesNotAllow) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and mark where the reader noticed the problem. In the first case that is
  // the closing brace, character 52, because a missing field is known only when the object ends;
  // in the second it is the end of the repeated key, character 14. 2147483648 is one more than an
  // i32 can hold.
  const Case cases[] = {
      {R"({"id":"a","title":"b","sermonCode":"c","content":[]})", "missing field `location` at line 1 column 52"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","title":"b","sermonCode":"c","location":"d","content":[{"type":"p","level":2.5}]})",
       "invalid type: floating point `2.5`, expected i32 at line 1 column 88"},
      {R"({"id":"a","title":"b","sermonCode":"c","location":"d","content":[{"type":"p","level":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 95"},
      {R"({"id":"a","title":"b","sermonCode":"c","location":"d","content":[{"text":"x"}]})",
       "missing field `type` at line 1 column 77"},
      {R"({"id":"a","title":"b","sermonCode":"c","location":"d","content":[]} x)", "trailing characters at line 1 column 69"},
      {R"(["a","b","c","d"])", "invalid length 4, expected struct Message with 5 elements at line 1 column 17"},
      {R"(["a","b","c","d",[["p","t",1]]])", "invalid length 3, expected struct ContentBlock with 4 elements at line 1 column 29"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
  };
  for (const Case& c : cases) {
    auto message = parse_message(c.text);
    // An accepted text ends the whole test here, so the cases after it do not run.
    ASSERT_FALSE(message.ok()) << c.text;
    EXPECT_EQ(message.message(), c.error) << c.text;
  }
  // Nesting beyond 128 levels stops the reader.
  std::string deep = R"({"id":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_NE(parse_message(deep).message().find("recursion limit exceeded"), std::string::npos);
}

class SermonCommand : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with its own harness_
  // and creates the folder again.
  void SetUp() override {
    resources_ = harness_.app().paths().resource_dir;
    fs::create_directories(fs::path(resources_) / "themessage");
  }
  void TearDown() override { fs::remove_all(harness_.app().paths().home); }
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // a following get() reads them.
    std::ofstream(fs::path(resources_) / "themessage" / name, std::ios::binary) << bytes;
  }
  shell::InvokeResponse get(const std::string& id) { return harness_.call("get_sermon_content", {{"id", id}}); }

  app::testing::CommandHarness harness_{register_search_commands};
  std::string resources_;
};

TEST_F(SermonCommand, AnswersTheSermonOrOneOfThreeErrors) {
  write("47-0412.json", kSermon);
  write("bad.json", R"({"id":"a"})");
  // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is refused
  // as a read failure before any JSON error can arise.
  write("latin1.json", "{\"id\":\"caf\xe9\"}");
  auto found = get("47-0412");
  ASSERT_EQ(found.kind, shell::InvokeResponse::Kind::kJson) << found.error;
  EXPECT_EQ(found.json["content"][1].dump(), R"({"type":"p","text":null,"level":null,"ref":null})");

  EXPECT_EQ(get("missing").error, "Sermon file with id missing not found");
  // Several fields are absent; the error names the first in record order after `id`, at the
  // closing brace in column 10.
  EXPECT_EQ(get("bad").error, "Failed to parse sermon JSON: missing field `title` at line 1 column 10");
  EXPECT_EQ(get("latin1").error, "Failed to read sermon file: stream did not contain valid UTF-8");
  // A folder with a sermon file's name does exist, so the answer is a read failure and not "not
  // found".
  fs::create_directories(fs::path(resources_) / "themessage" / "folder.json");
  EXPECT_EQ(get("folder").error, "Failed to read sermon file: Is a directory (os error 21)");
  // A separator never reaches the file system, even where the path would name a real file.
  fs::create_directories(fs::path(resources_) / "themessage" / "sub");
  std::ofstream(fs::path(resources_) / "themessage" / "sub" / "x.json") << kSermon;
  EXPECT_EQ(get("sub/x").error, "Sermon file with id sub/x not found");
  EXPECT_EQ(get("sub\\x").error, "Sermon file with id sub\\x not found");
}

TEST_F(SermonCommand, AnIdWithAControlCharacterNamesNoFile) {
  // Each id names a real file: "probe\0" cut short at the NUL, the others as written.
  write("probe", kSermon);
  // The explicit length 6 keeps the NUL, which a plain literal would lose. The last id ends in
  // U+0085, a C1 control that takes two bytes in UTF-8.
  const std::string ids[] = {std::string("probe\0", 6), "tab\t", "line\n", "del\x7f", "next\xc2\x85"};
  for (const std::string& id : ids) {
    if (id.find('\0') == std::string::npos) write(id + ".json", kSermon);
    EXPECT_EQ(get(id).error, "Sermon file with id " + id + " not found") << id;
  }
  // Letters beyond ASCII next to the C1 range stay names.
  write("\xc2\xa0" "caf\xc3\xa9.json", kSermon);
  // The literal is split because a hex escape swallows every hex digit after it, and "caf" is all
  // hex digits. U+00A0 is the first character past the C1 range.
  EXPECT_EQ(get("\xc2\xa0" "caf\xc3\xa9").kind, shell::InvokeResponse::Kind::kJson);
}

}  // namespace
}  // namespace lumenark::search
