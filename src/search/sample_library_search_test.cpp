// Queries typed as people type them, over the sample library the build installs beside the program:
// quotes, apostrophes and letter case are read as the index read the verses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "search/library_index.h"
#include "search/library_search.h"

namespace lumenark::search {
namespace {

using Ids = std::vector<std::string>;

// The cast to unsigned char is needed because tolower is undefined for negative values, which the
// bytes of non-ASCII text are where char is signed.
std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The index is opened once for the suite and all searches share one AppState, so a test must not
// change it.
class SampleLibrarySearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = open_search_index(LUMENARK_SAMPLE_INDEX_DIR);
    // On a failed open this returns before state_ is made; it stays null, and the delete in
    // TearDownTestSuite then does nothing.
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    state_ = new AppState;
    state_->index = std::make_shared<LoadedIndex>(std::move(opened).value());
  }
  static void TearDownTestSuite() {
    delete state_;
    state_ = nullptr;
  }

  // A failed search is recorded with its query and replaced by an empty response, so the checks
  // that follow have a value to read.
  static SearchResponse search(const std::string& query, std::optional<std::string> type = std::nullopt) {
    auto answer = run_search(*state_, query, "bible", type, std::nullopt);
    EXPECT_TRUE(answer.ok()) << query << ": " << answer.message();
    return answer.ok() ? std::move(answer).value() : SearchResponse{};
  }
  // The ids keep the order of the results, so comparing two of these lists compares the ranking as
  // well.
  static Ids ids(const SearchResponse& response) {
    Ids out;
    for (const SearchResult& result : response.results) out.push_back(result.id);
    return out;
  }
  static bool holds(const SearchResponse& response, const std::string& id) {
    const Ids all = ids(response);
    return std::find(all.begin(), all.end(), id) != all.end();
  }

  static AppState* state_;
};

AppState* SampleLibrarySearch::state_ = nullptr;

TEST_F(SampleLibrarySearch, TypedTextFindsTheVersesThatHoldIt) {
  // An empty verses or words list leaves that check out for the case, and an empty plain skips the
  // second search.
  struct Case {
    std::string typed;
    std::string plain;                 // the same words without the marks; "" when there is none
    std::vector<std::string> verses;   // verses the answer must hold
    std::vector<std::string> words;    // every answered verse holds these (lower-cased)
    std::optional<std::string> type;
  };
  // The first two cases type the same text: the exact one requires the words in each snippet,
  // while the one without a type asks only that both verses are present. The curly apostrophe is
  // typed in one case, yet the snippet is expected to hold the straight one.
  const Case cases[] = {
      {"\"in the beginning\"", "in the beginning", {"Genesis 1:1", "John 1:1"}, {"in ", "the beginning"}, "exact"},
      {"\"in the beginning\"", "in the beginning", {"Genesis 1:1", "John 1:1"}, {}, std::nullopt},
      {"\"love one", "love one", {"John 13:34"}, {"love"}, std::nullopt},
      {"Lord's passover", "", {"Exodus 12:27"}, {"lord's passover"}, std::nullopt},
      {"lord\xE2\x80\x99s passover", "", {"Exodus 12:27"}, {"lord's passover"}, std::nullopt},
      {"lord's prayer", "", {"Daniel 9:17"}, {"lord's", "prayer"}, std::nullopt},
      {"LORD'S", "", {}, {"lord's"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const SearchResponse typed = search(c.typed, c.type);
    // Needed for a case that names no verses, such as LORD'S: with no results the loop over
    // snippets would pass without checking anything.
    EXPECT_GT(typed.total_count, 0u);
    for (const std::string& verse : c.verses) EXPECT_TRUE(holds(typed, verse)) << verse;
    for (const SearchResult& result : typed.results) {
      for (const std::string& word : c.words) {
        // This is a plain substring test on the lower-cased snippet, so "love" is also met by
        // "loved".
        EXPECT_NE(lower_ascii(result.snippet).find(word), std::string::npos) << result.id << ": " << result.snippet;
      }
    }
    if (!c.plain.empty()) {
      const SearchResponse plain = search(c.plain, c.type);
      // Quotation marks must change neither which verses are on the page nor their order; the
      // total below covers hits that the results may not list.
      EXPECT_EQ(ids(typed), ids(plain));
      EXPECT_EQ(typed.total_count, plain.total_count);
    }
  }
  // The apostrophe's form and the letter case make no difference.
  const std::uint64_t lords = search("Lord's").total_count;
  // Only the totals are compared here, so a difference in order would not show.
  EXPECT_EQ(search("lord\xE2\x80\x99s").total_count, lords);
  EXPECT_EQ(search("LORD'S").total_count, lords);
}

}  // namespace
}  // namespace lumenark::search
