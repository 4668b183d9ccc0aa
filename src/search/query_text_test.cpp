/*
 * Checks the text helpers on short literal inputs, from cleaning query words and lower-casing
 * whole texts to the span score and the sort built on it. The tests share no state. The last one
 * passes the sorted indices on to reorder_results, so a wrong order would show in both
 * expectations.
 */
#include "search/query_text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace lumenark::search {
namespace {

using Words = std::vector<std::string>;

TEST(QueryText, CleaningDropsPlusesStarsAndEmptyWords) {
  // U+3000 counts as white space, so the "*" after it is a word of its own; that word and "++" are
  // empty once stripped and are dropped.
  EXPECT_EQ(split_query_terms("  +Grace  anoth**\u3000*  ++ \t"), (Words{"grace", "anoth"}));
  EXPECT_EQ(split_query_terms(""), Words{});
  // Only leading pluses and trailing stars go.
  EXPECT_EQ(clean_query_words({"a+b", "*x*"}), (Words{"a+b", "*x"}));
}

TEST(QueryText, LowerCasesWholeTextsWithTheFinalSigma) {
  // The tokenizer maps each character alone (σ); the whole-text mapping ends a word with ς.
  EXPECT_EQ(lowercase_text("ΟΔΟΣ"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // A sigma that starts a word takes the ordinary form.
  EXPECT_EQ(lowercase_text("ΣΑ"), "\xCF\x83\xCE\xB1");
  // One code point becomes two, i and the combining dot U+0307, so the mapping can lengthen a
  // text.
  EXPECT_EQ(lowercase_text("İ"), "i\xCC\x87");
  EXPECT_EQ(lowercase_text("GRACE"), "grace");
}

TEST(QueryText, AlnumOrSpaceKeepsLettersAndNumbersOnly) {
  EXPECT_EQ(alnum_or_space("God's 3½ é-x"), "God s 3½ é x");
  EXPECT_EQ(utf8::trim_white_space("\u00a0 ab c \n"), "ab c");
}

TEST(QueryText, WordPositionScoreFindsTheTightestInOrderSpan) {
  struct Case {
    Words terms;
    const char* text;
    std::int64_t span;
  };
  // In "a b x a b c" the first a is 5 positions from c and the second a is 2, so the score is 2.
  const Case cases[] = {
      {{"a", "b"}, "a x b", 2},
      {{"a", "b"}, "b a", kNoSpan},
      {{"a", "b"}, "a a b", 1},
      {{"love", "anoth"}, "Love one another.", 2},
      {{"faith", "hope"}, "faith and hope", 2},
      {{"faith", "hope"}, "faith is the hope", 3},
      {{"faith", "hope"}, "no faith here", kNoSpan},
      {{"grace"}, "nothing", 0},
      // Only the last term may be a prefix; the first must match whole.
      {{"lov", "one"}, "love one", kNoSpan},
      {{"a", "b", "c"}, "a b x a b c", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(word_position_score(c.terms, c.text), c.span) << c.text;
}

TEST(QueryText, SortBySpanIsStableWithNoSpanLast) {
  const Words terms = {"a", "b"};
  const Words bodies = {"b a", "a x b", "a b", "a y b", "q"};
  std::vector<std::size_t> indices = {0, 1, 2, 3, 4};
  sort_hits_by_span(indices, terms, bodies);
  // The spans are none, 2, 1, 2, none: hits 1 and 3 tie and keep their input order, as do 0 and 4.
  EXPECT_EQ(indices, (std::vector<std::size_t>{2, 1, 3, 0, 4}));
  EXPECT_EQ(reorder_results(indices, Words{"0", "1", "2", "3", "4"}), (Words{"2", "1", "3", "0", "4"}));
}

}  // namespace
}  // namespace lumenark::search
