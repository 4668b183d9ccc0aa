/*
 * Checks splitting and writing of the segment footer against hand-built byte strings. framed()
 * joins body, JSON, length and magic with no checks of its own, so a test can let the length or
 * the magic disagree with the rest, and slice_of() turns the bytes into the file that
 * footer_extract() takes. The refusal tests compare error kinds and texts, which pins the order in
 * which the checks run. The last tests compare footer_serialize() with the fixture writer and try
 * index formats on both sides of the accepted range.
 */
#include "trovex/directory/footer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex/directory/footer_format.h"
#include "trovex/testing/index_fixture.h"

namespace trovex {
namespace {

using testing::append_text;
using testing::append_u32_le;

FileSlice slice_of(std::vector<uint8_t> bytes) { return FileSlice(OwnedBytes::from_vector(std::move(bytes))); }

// body + json + u32 len + u32 magic, with the length and magic given freely.
std::vector<uint8_t> framed(std::string_view body, std::string_view json, uint32_t len, uint32_t magic) {
  std::vector<uint8_t> bytes;
  append_text(bytes, body);
  append_text(bytes, json);
  append_u32_le(bytes, len);
  append_u32_le(bytes, magic);
  return bytes;
}

std::vector<uint8_t> framed(std::string_view body, std::string_view json) {
  return framed(body, json, static_cast<uint32_t>(json.size()), kFooterMagic);
}

// 77 bytes long, so framed("body!", kJson) is 5 + 77 + 8 = 90 bytes and its body is the range 0 to
// 5.
constexpr std::string_view kJson = R"({"version":{"major":0,"minor":25,"patch":0,"index_format_version":7},"crc":5})";

TEST(FooterExtract, SplitsBodyAndFooter) {
  auto split = footer_extract(slice_of(framed("body!", kJson)));
  ASSERT_TRUE(split.ok()) << split.error().debug();
  EXPECT_EQ(split->first, (Footer{Version{0, 25, 0, 7}, 5}));
  EXPECT_EQ(split->second.len(), 5u);
  EXPECT_EQ(split->second.start(), 0u);
}

// Reading is laxer than writing: keys may come in another order, unknown keys are skipped, objects
// may be given as arrays in field order, and white space may surround the root.
TEST(FooterExtract, ReadsOtherJsonForms) {
  const std::string_view forms[] = {
      R"({"crc":5,"extra":[1,{"x":null}],"version":{"index_format_version":7,"patch":0,"minor":25,"major":0}})",
      R"([[0,25,0,7],5])",
      R"(  {"version":[0,25,0,7],"crc":5}  )",
  };
  for (std::string_view json : forms) {
    auto split = footer_extract(slice_of(framed("", json)));
    ASSERT_TRUE(split.ok()) << json << ": " << split.error().debug();
    EXPECT_EQ(split->first, (Footer{Version{0, 25, 0, 7}, 5})) << json;
  }
}

TEST(FooterExtract, RefusesDamagedFiles) {
  struct Case {
    std::vector<uint8_t> file;
    IoErrorKind kind;
    std::string text;
  };
  // The file is 92 + 8 = 100 bytes, but L = 95 asks for 95 + 8 = 103, the number in the message.
  std::vector<uint8_t> hundred(92, 'x');
  append_u32_le(hundred, 95);
  append_u32_le(hundred, kFooterMagic);
  const std::string magic_text =
      "Footer magic byte mismatch. File corrupted or index was created using old an trovex version which is not "
      "supported anymore. Please use trovex 0.15 or above to recreate the index.";
  // The length 999999 is over the limit, yet the magic error wins, so the magic is checked before
  // the length. Six bytes hold one u32 but not both, hence the different text, and 50001 is one
  // over the limit.
  const Case cases[] = {
      {{1, 2, 3}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {{}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {{1, 2, 3, 4, 5, 6}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {framed("", kJson, 0, 1336), IoErrorKind::InvalidData, magic_text},
      {framed("", "", 999999, 0), IoErrorKind::InvalidData, magic_text},
      {framed("", "", 50001, kFooterMagic), IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created with "
       "a different & old version of trovex."},
      {hundred, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than it's footer bytes (len=103)."},
  };
  for (const Case& c : cases) {
    auto split = footer_extract(slice_of(c.file));
    ASSERT_FALSE(split.ok()) << c.text;
    EXPECT_EQ(split.error().kind(), c.kind) << c.text;
    EXPECT_EQ(split.error().message(), c.text);
  }
}

TEST(FooterExtract, RefusesBadFooterJson) {
  struct Case {
    std::string json;
    IoErrorKind kind;
    std::string fragment;
  };
  // 4294967296 is 2^32, one above the largest u32. JSON that stops early, empty text included, is
  // UnexpectedEof, while complete but wrong JSON is InvalidData.
  const Case cases[] = {
      {R"({"version":{"major":0,"minor":25,"patch":0,"index_format_version":7}})", IoErrorKind::InvalidData,
       "missing field `crc`"},
      {R"({"crc":1,"crc":2,"version":[0,25,0,7]})", IoErrorKind::InvalidData, "duplicate field `crc`"},
      {R"({"version":[0,25,0,7],"crc":4294967296})", IoErrorKind::InvalidData, "u32"},
      {R"({"version":[0,25,0,-1],"crc":1})", IoErrorKind::InvalidData, "u32"},
      {R"({"version":[0,25,0,7],"crc":1.5})", IoErrorKind::InvalidData, "u32"},
      {R"({"version":[0,25,0,7],"crc":1} x)", IoErrorKind::InvalidData, "trailing characters"},
      {R"({"version":[0,25,0,7,8],"crc":1})", IoErrorKind::InvalidData, "invalid length"},
      {R"({"version":[0,25,0,7],"crc":)", IoErrorKind::UnexpectedEof, ""},
      {"", IoErrorKind::UnexpectedEof, ""},
  };
  for (const Case& c : cases) {
    auto split = footer_extract(slice_of(framed("body", c.json)));
    ASSERT_FALSE(split.ok()) << c.json;
    EXPECT_EQ(split.error().kind(), c.kind) << c.json << ": " << split.error().message();
    EXPECT_NE(split.error().message().find(c.fragment), std::string::npos) << split.error().message();
  }
}

TEST(FooterExtract, AcceptsTheLongestFooter) {
  std::string json(kJson);
  // Pads with 50000 - 77 = 49923 trailing spaces, which the parser allows, so that L is exactly
  // the limit.
  json.append(kFooterMaxJsonBytes - json.size(), ' ');
  auto split = footer_extract(slice_of(framed("abc", json)));
  ASSERT_TRUE(split.ok()) << split.error().debug();
  EXPECT_EQ(split->second.len(), 3u);
}

TEST(FooterSerialize, MatchesTheFixtureWriterAndReadsBack) {
  // 0xCBF43926 is the CRC-32 of the nine bytes "123456789", so the fixture writer, which is given
  // just the body, must arrive at the same footer.
  const Footer footer{Version{0, 25, 0, 7}, 0xCBF43926u};
  const std::vector<uint8_t> body = testing::bytes_of("123456789");
  std::vector<uint8_t> file = body;
  const std::vector<uint8_t> tail = footer_serialize(footer);
  file.insert(file.end(), tail.begin(), tail.end());
  EXPECT_EQ(file, testing::footer_bytes(body));
  auto split = footer_extract(slice_of(file));
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->first, footer);
}

// Formats 3 and 8 are the nearest refused ones. Major version 1 in the accepted cases shows that
// the release number plays no part.
TEST(FooterFormat, SupportedIndexFormats) {
  for (uint32_t format : {4u, 5u, 6u, 7u}) EXPECT_TRUE(footer_index_format_supported(Version{1, 0, 0, format}));
  for (uint32_t format : {0u, 3u, 8u, 9u}) EXPECT_FALSE(footer_index_format_supported(Version{0, 25, 0, format}));
}

}  // namespace
}  // namespace trovex
