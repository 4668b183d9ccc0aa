#include "base/utf8.h"

#include <gtest/gtest.h>

namespace lumenark::utf8 {
namespace {

TEST(Utf8, ReadsWellFormedSequencesAndRefusesEveryOtherForm) {
  struct Case {
    std::string bytes;
    char32_t code_point;  // what decode_at reads at 0; kReplacement when refused
    std::size_t length_bytes;
    bool valid;  // of decode_at at 0 and of is_valid over the whole text
  };
  const Case cases[] = {
      {"A", 'A', 1, true},
      {std::string(1, '\0'), 0, 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},                 // the first two-byte form
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},            // the first three-byte form
      {"\xED\x9F\xBF", 0xD7FF, 3, true},           // just below the surrogates
      {"\xEE\x80\x80", 0xE000, 3, true},           // just above them
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},           // a real U+FFFD is text like any other
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},     // the last code point
      // Overlong forms.
      {"\xC0\x80", kReplacement, 1, false},
      {"\xC1\xBF", kReplacement, 1, false},
      {"\xE0\x9F\xBF", kReplacement, 1, false},
      {"\xF0\x8F\xBF\xBF", kReplacement, 1, false},
      // Surrogates.
      {"\xED\xA0\x80", kReplacement, 1, false},
      {"\xED\xBF\xBF", kReplacement, 1, false},
      // Past U+10FFFF.
      {"\xF4\x90\x80\x80", kReplacement, 1, false},
      {"\xF5\x80\x80\x80", kReplacement, 1, false},
      {"\xF8\x88\x80\x80\x80", kReplacement, 1, false},
      {"\xFF", kReplacement, 1, false},
      // Cut short.
      {"\xC2", kReplacement, 1, false},
      {"\xE2\x82", kReplacement, 1, false},
      {"\xF0\x9F\x8E", kReplacement, 1, false},
      // A continuation byte where none belongs, or none where one must be.
      {"\x80", kReplacement, 1, false},
      {"\xBF\xBF", kReplacement, 1, false},
      {"\xC2 ", kReplacement, 1, false},
      {"\xE2\x82" "A", kReplacement, 1, false},
      {"\xF0\x9F\x8E\xC2\xA0", kReplacement, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Decoded d = decode_at(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point);
    EXPECT_EQ(d.length_bytes, c.length_bytes);
    EXPECT_EQ(d.valid, c.valid);
    EXPECT_EQ(is_valid(c.bytes), c.valid);
    EXPECT_EQ(is_valid("ok " + c.bytes + " ok"), c.valid);  // anywhere in the text, not only first
  }
}

TEST(Utf8, ReplacesAndCountsEachIllFormedByteAlone) {
  // The reader starts again at the next byte, so a sequence cut short is one U+FFFD per byte and the
  // character after it is read whole.
  EXPECT_EQ(to_valid("a\xC2 b"), "a\xEF\xBF\xBD b");
  EXPECT_EQ(to_valid("\xE2\x82\xC3\xA9"), "\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(to_valid("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid("\xF0\x9F\x8E\xB5 ok"), "\xF0\x9F\x8E\xB5 ok");
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("\xC3\xA9t\xF0\x9F\x8E\xB5"), 3u);
  EXPECT_EQ(count_code_points("\xE2\x82" "a"), 3u);
}

TEST(Utf8, TrimsTheWhiteSpaceCodePointsAndKeepsIllFormedBytes) {
  const std::string every_space =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84"
      "\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {every_space + "a b" + every_space, "a b"},
      {every_space, ""},
      // Not White_Space: zero-width space, byte-order mark, Mongolian vowel separator, file separator.
      {"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF"},
      {"\xE1\xA0\x8E" "a\x1C", "\xE1\xA0\x8E" "a\x1C"},
      // "\xC2 " is an ill-formed byte and a space, not U+00A0.
      {"a \xC2 ", "a \xC2"},
      {"\xC2 a", "\xC2 a"},
      // Ill-formed bytes elsewhere in the text do not stop the trimming.
      {" x \xFF ", "x \xFF"},
      {"  \xFF", "\xFF"},
      {"\n\xE2\x82 x\n", "\xE2\x82 x"},
      // An overlong space is not a space.
      {"\xC0\xA0" "a\xC0\xA0", "\xC0\xA0" "a\xC0\xA0"},
      // A line separator cut short stays.
      {"a \xE2\x80", "a \xE2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
  // every_space holds the whole White_Space set and nothing else is in it.
  std::size_t spaces = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) spaces += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(spaces, 25u);
}

}  // namespace
}  // namespace lumenark::utf8
