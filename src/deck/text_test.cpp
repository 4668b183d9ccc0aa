#include "deck/text.h"

#include <gtest/gtest.h>

namespace lumenark::deck {
namespace {

TEST(Utf8, RejectsIllFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},           // été
      {"\xF0\x9F\x8E\xB5", true},            // U+1F3B5
      {"\xC0\x80", false},                   // overlong NUL
      {"\xE0\x80\xAF", false},               // overlong "/"
      {"\xED\xA0\x80", false},               // surrogate
      {"\xF4\x90\x80\x80", false},           // past U+10FFFF
      {"\xC3", false},                       // cut short
      {"a\x80", false},                      // lone continuation
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80" "word" "\xE2\x80\xA8"), "word");  // ideographic space, line sep.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "word"), "\xE2\x80\x8B" "word");   // zero-width space is not one
  EXPECT_EQ(trim_white_space(" \xC2\xA0 "), "");
}

TEST(Utf8, TrimsTextThatHoldsIllFormedBytes) {
  // Text that a converter printed with one stray byte is still trimmed; the byte stays.
  EXPECT_EQ(trim_white_space(" \n\xFF page 1 \r\n"), "\xFF page 1");
  EXPECT_EQ(trim_white_space("  done\xC3 "), "done\xC3");
}

TEST(Utf8, ReplacesIllFormedBytes) {
  EXPECT_EQ(to_valid_utf8("a\xFF" "b\xC3\xA9"), "a\xEF\xBF\xBD" "b\xC3\xA9");
}

}  // namespace
}  // namespace lumenark::deck
