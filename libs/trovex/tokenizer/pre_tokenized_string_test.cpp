/*
 * Checks the JSON form and its frame from both sides: exact output for known values, round trips
 * through the frame, accepted spellings of one value, and refused input. The framing tests compare
 * error kind and message as well, since both belong to the reader's contract. Each table-driven
 * test loops over its cases and prints the JSON, where there is one, on failure.
 */
#include "trovex/tokenizer/pre_tokenized_string.h"

#include <gtest/gtest.h>

#include "trovex-common/vint.h"

namespace trovex {
namespace {

// Covers what the writer has to treat with care: quotes, a newline, two-byte characters and the
// largest 64-bit number. Offsets count bytes: the last word starts at 11 and, at 2 + 1 + 2 bytes,
// ends at 16.
PreTokenizedString sample() {
  PreTokenizedString value;
  value.text = "Hi \"there\"\n\xC3\xA9t\xC3\xA9";
  value.tokens.push_back(Token{0, 2, 0, "hi", 1});
  value.tokens.push_back(Token{3, 10, 1, "\"there\"", 1});
  value.tokens.push_back(Token{11, 16, 2, "\xC3\xA9t\xC3\xA9", UINT64_MAX});
  return value;
}

TEST(PreTokenizedString, WrittenFormIsCompactAndOrdered) {
  PreTokenizedString value;
  value.text = "a\tb";
  value.tokens.push_back(Token{0, 1, 0, "a", 1});
  // In the raw string \t is a backslash and a t, the escaped form of the tab in the value.
  EXPECT_EQ(pre_tokenized_string_to_json(value),
            R"({"text":"a\tb","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]})");
  EXPECT_EQ(pre_tokenized_string_to_json(PreTokenizedString{}), R"({"text":"","tokens":[]})");
}

TEST(PreTokenizedString, FramingRoundTripsByteForByte) {
  // The default value covers the frame with empty text and no tokens.
  for (const PreTokenizedString& value : {sample(), PreTokenizedString{}}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(binary_write_pre_tokenized_string(value, bytes).ok());
    const std::string json = pre_tokenized_string_to_json(value);
    std::vector<uint8_t> expected;
    vint_append_u64(expected, json.size());  // bytes, not characters
    expected.insert(expected.end(), json.begin(), json.end());
    EXPECT_EQ(bytes, expected);

    ByteReader reader{std::span<const uint8_t>(bytes)};
    auto read = binary_read_pre_tokenized_string(reader);
    ASSERT_TRUE(read.ok()) << read.error().debug();
    EXPECT_EQ(read.value(), value);
    // The reader must stop exactly at the frame's end, as other data may follow in a packed
    // document.
    EXPECT_TRUE(reader.at_end());

    // Writing the value that was read must give the same bytes, so the written form does not
    // depend on where the value came from.
    std::vector<uint8_t> rewritten;
    ASSERT_TRUE(binary_write_pre_tokenized_string(read.value(), rewritten).ok());
    EXPECT_EQ(rewritten, bytes);
  }
}

TEST(PreTokenizedString, ReadForms) {
  // One value in four spellings: members out of order, tokens as an array, the outer record as an
  // array with an unknown member in the token, and extra white space.
  const char* token_orders[] = {
      R"({"text":"hi","tokens":[{"text":"hi","position_length":1,"position":0,"offset_to":2,"offset_from":0}]})",
      R"({"tokens":[[0, 2, 0, "hi", 1]], "text":"hi"})",
      R"(["hi", [{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1,"extra":{"x":[1]}}]])",
      " { \"text\" : \"hi\" , \"tokens\" : [ [0,2,0,\"hi\",1] ] } \n",
  };
  PreTokenizedString expected;
  expected.text = "hi";
  expected.tokens.push_back(Token{0, 2, 0, "hi", 1});
  for (const char* json : token_orders) {
    auto read = pre_tokenized_string_deserialize(json);
    ASSERT_TRUE(read.ok()) << json << " " << read.error().debug();
    EXPECT_EQ(read.value(), expected) << json;
  }
}

TEST(PreTokenizedString, RefusedJson) {
  // In order: a missing member, a repeated one, a negative number, a fraction, 2^64 (one above the
  // largest value), token arrays one short and one long, a number as text, missing tokens,
  // trailing characters, and an object where the token array belongs.
  const char* refused[] = {
      R"({"text":"hi","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi"}]})",
      R"({"text":"hi","tokens":[{"offset_from":0,"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]})",
      R"({"text":"hi","tokens":[{"offset_from":-1,"offset_to":2,"position":0,"text":"hi","position_length":1}]})",
      R"({"text":"hi","tokens":[{"offset_from":0.5,"offset_to":2,"position":0,"text":"hi","position_length":1}]})",
      R"({"text":"hi","tokens":[[0,2,0,"hi",18446744073709551616]]})",
      R"({"text":"hi","tokens":[[0,2,0,"hi"]]})",
      R"({"text":"hi","tokens":[[0,2,0,"hi",1,1]]})",
      R"({"text":1,"tokens":[]})",
      R"({"text":"hi"})",
      R"({"text":"hi","tokens":[]}x)",
      R"({"text":"hi","tokens":{}})",
  };
  for (const char* json : refused) EXPECT_FALSE(pre_tokenized_string_deserialize(json).ok()) << json;
}

TEST(PreTokenizedString, FramingFailures) {
  struct Case {
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    const char* message;
  };
  const std::string good = R"({"text":"","tokens":[]})";
  // In this vint the high bit marks the last byte, so one byte is enough for a size below 128. The
  // size is 23, giving 0x97, but 22 bytes follow; the reader takes those and the JSON fails for
  // its missing brace.
  std::vector<uint8_t> truncated_json = {static_cast<uint8_t>(0x80 | good.size())};
  truncated_json.insert(truncated_json.end(), good.begin(), good.end() - 1);
  // Eight bytes without the high bit and a ninth with it make a length far above the two bytes
  // left. The reader cuts it to "{}", which parses as JSON but lacks the required members.
  std::vector<uint8_t> huge_length = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, '{', '}'};
  // In the second case neither byte has the high bit, so the length never ends. In the third the
  // length is 2, and 0xC3 needs a continuation byte, which 0x28 is not.
  const std::vector<Case> cases = {
      {{}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {{0x05, 0x01}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {{0x82, 0xC3, 0x28}, IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
      {truncated_json, IoErrorKind::Other, "Failed to parse string data as PreTokenizedString."},
      {huge_length, IoErrorKind::Other, "Failed to parse string data as PreTokenizedString."},
  };
  for (const Case& c : cases) {
    ByteReader reader{std::span<const uint8_t>(c.bytes)};
    auto read = binary_read_pre_tokenized_string(reader);
    ASSERT_FALSE(read.ok());
    // Asserted rather than expected, because the next lines dereference io_error().
    ASSERT_EQ(read.error().kind(), EngineErrorKind::IoError);
    EXPECT_EQ(read.error().io_error()->kind(), c.kind);
    EXPECT_EQ(read.error().io_error()->message(), c.message);
  }
}

}  // namespace
}  // namespace trovex
