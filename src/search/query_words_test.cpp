/*
 * Checks how typed queries become index words, using the body tokenizer of an index opened from
 * disk. SetUp writes and opens a one-paragraph index for each test, and read() makes a new
 * WordReader over it on each call. words() keeps just the tokens and the prefix flag, so whole
 * queries can be compared in one expectation.
 */
#include "search/query_words.h"

#include <gtest/gtest.h>

#include "search/library_index.h"
#include "search/library_search.h"
#include "search/testing/library_fixture.h"

namespace lumenark::search {
namespace {

using Tokens = std::vector<std::string>;

struct Read {
  Tokens tokens;
  bool prefix = false;
  bool operator==(const Read&) const = default;
};

class QueryWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_library_index(dir_.path() / "index", {{testing::paragraph("p", "c", "T", "text")}});
    auto opened = open_search_index(dir_.path() / "index");
    // A fatal failure in SetUp makes the framework skip the test body, so index_ is not used while
    // empty.
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    index_.emplace(std::move(opened).value());
    fields_ = lookup_search_fields(index_->schema()).value();
  }
  Result<QueryWords> read(const std::string& query) {
    WordReader reader(*index_, fields_.body);
    return read_query_words(reader, query);
  }
  // A refused query is recorded as a failure and gives an empty list, so the calling test can go
  // on.
  std::vector<Read> words(const std::string& query) {
    auto got = read(query);
    EXPECT_TRUE(got.ok()) << got.message();
    std::vector<Read> out;
    if (got.ok()) {
      for (const QueryWord& word : got->words) out.push_back({word.tokens, word.prefix});
    }
    return out;
  }

  // Members are destroyed in reverse order, so the index goes before the folder object that holds
  // its files.
  trovex::testing::TempDir dir_;
  std::optional<trovex::Index> index_;
  SearchFields fields_;
};

TEST_F(QueryWordsTest, EachWordGivesTheTokensOfTheBodyTokenizer) {
  struct Case {
    const char* query;
    std::vector<Read> words;
  };
  // Two tokens inside one entry mean one typed word gave two index words: "Lord's" gives lord and
  // s with either apostrophe.
  const Case cases[] = {
      {"\"in the beginning\"", {{{"in"}}, {{"the"}}, {{"beginning"}}}},
      {"Lord's lord\xE2\x80\x99s", {{{"lord", "s"}}, {{"lord", "s"}}}},
      {"long-suffering", {{{"long", "suffering"}}}},
      {"lord's* gra**", {{{"lord", "s"}, true}, {{"gra"}, true}}},
      // Each character is lower-cased alone, as the index did: a capital sigma stays σ at the end.
      {"ΛΟΓΟΣ", {{{"\xCE\xBB\xCE\xBF\xCE\xB3\xCE\xBF\xCF\x83"}}}},
      // Words that give no token are left out.
      {"'' \xE2\x80\x94 * +", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(c.query), c.words) << c.query;
  EXPECT_TRUE(read("love one anoth*")->ends_star);
  // The last byte is a space here, so ends_star is false although the word itself is starred.
  EXPECT_FALSE(read("grac* ")->ends_star);
  EXPECT_EQ(read("a-b c")->terms(), (Tokens{"a", "b", "c"}));
}

TEST_F(QueryWordsTest, OnlyTheLastFourStarredWordsStayPrefixes) {
  std::vector<bool> prefixes;
  for (const Read& word : words("a* b* c d* e* f* g")) prefixes.push_back(word.prefix);
  // Five words are starred and a is the earliest, so it alone loses its prefix; c and g have no
  // star and use up no place.
  EXPECT_EQ(prefixes, (std::vector<bool>{false, true, false, true, true, true, false}));
  prefixes.clear();
  for (const Read& word : words("a* b* c* d* e*")) prefixes.push_back(word.prefix);
  EXPECT_EQ(prefixes, (std::vector<bool>{false, true, true, true, true}));
}

TEST_F(QueryWordsTest, MoreThanThirtyTwoIndexWordsAreRefused) {
  auto repeated = [](const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  EXPECT_EQ(words(repeated("w ", 32)).size(), 32u);
  // Words without tokens cost nothing.
  EXPECT_EQ(words(repeated("w ", 32) + repeated("' ", 500)).size(), 32u);
  // The last query is only two typed words, but x and the 32 tokens of the hyphenated one make 33,
  // so the budget counts tokens and not typed words.
  for (const std::string& query : {repeated("w ", 33), repeated("a* ", 3333), "x " + repeated("a-", 32)}) {
    auto got = read(query);
    ASSERT_FALSE(got.ok()) << query.size();
    EXPECT_EQ(got.message(), kQueryTooLong);
  }
}

}  // namespace
}  // namespace lumenark::search
