// The sample library the build put beside the program: its index opens with the engine and holds
// the whole Bible and every sermon file, which are installed unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "trovex/query/boolean_query.h"
#include "trovex/query/term_query.h"
#include "trovex/reader/searcher_provider.h"

namespace {

using namespace trovex;

// Positions in the index's field order, the same order as the slots in library_lines.cpp. The gaps
// at 1, 4 and 8 are title_raw, id and paragraph_ref, which these tests do not query.
constexpr uint32_t kTitle = 0, kBody = 2, kSource = 3, kCode = 5, kLocation = 6, kDocType = 7;

// Callers choose the form of the term: lower-case words for title and body, such as "revelation",
// and the value as written for source, code, location and doc_type, such as "Bible".
std::unique_ptr<Query> term(uint32_t field, const std::string& text) {
  return std::make_unique<TermQuery>(term_from_field_text(Field(field), text), RecordLevel::WithFreqs);
}

// Each query becomes a Must clause, so the count covers documents that match all of them. The
// vector is taken by value because the queries are move-only.
uint64_t count_all(const Searcher& searcher, std::vector<std::unique_ptr<Query>> musts) {
  std::vector<BooleanClause> clauses;
  for (auto& query : musts) clauses.emplace_back(ClauseKind::Must, std::move(query));
  return BooleanQuery(std::move(clauses)).count(searcher).value();
}

// Binary mode makes the comparison byte for byte. A file that cannot be opened reads as empty, so
// a missing installed copy differs from any sermon file with content.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class SampleLibrary : public ::testing::Test {
 protected:
  // Runs before each test. A failed ASSERT here makes GoogleTest skip the test body, so the bodies
  // may dereference searcher_ without checking it.
  void SetUp() override {
    auto index = Index::open_in_dir(LUMENARK_SAMPLE_INDEX_DIR);
    ASSERT_TRUE(index.ok()) << index.error().debug();
    SearcherProviderConfig config(index.value());
    config.reload_mode = ReloadMode::OnRequest;
    auto provider = SearcherProvider::create(std::move(config));
    ASSERT_TRUE(provider.ok()) << provider.error().debug();
    searcher_.emplace(provider.value().current());
  }
  std::optional<Searcher> searcher_;
};

TEST_F(SampleLibrary, HoldsEveryVerseOfTheBible) {
  std::vector<std::unique_ptr<Query>> bible;
  bible.push_back(term(kSource, "Bible"));
  bible.push_back(term(kDocType, "content"));
  // The King James Bible has 31102 verses, and each is one document, so a lost or doubled verse
  // changes the count.
  EXPECT_EQ(count_all(*searcher_, std::move(bible)), 31102u);
  EXPECT_EQ(searcher_->segment_readers().size(), 4u);

  const TermQuery john(term_from_field_text(Field(kLocation), "John 3:16"), RecordLevel::WithFreqs);
  const auto hits = searcher_->search_top_and_count(john, top_score_collector_new(10));
  ASSERT_TRUE(hits.ok());
  // Fatal on purpose: hits[0] is read next and needs a hit to exist.
  ASSERT_EQ(hits.value().count, 1u);
  const auto verse = searcher_->doc(hits.value().hits[0].doc);
  ASSERT_TRUE(verse.ok());
  const auto body = packed_document_first_value(verse.value(), kBody);
  ASSERT_TRUE(body.has_value());
  // The expected phrase is 26 characters long; the cut leaves out the rest of the verse.
  EXPECT_EQ(packed_document_value_resolve(verse.value(), *body).text.substr(0, 26), "For God so loved the world");
  std::vector<std::unique_ptr<Query>> revelation;
  // The book name is one word of titles such as "Revelation 1", so this gathers the verses of all
  // its chapters. The source clause keeps sermons with that word in their title out of the count.
  revelation.push_back(term(kTitle, "revelation"));
  revelation.push_back(term(kSource, "Bible"));
  EXPECT_EQ(count_all(*searcher_, std::move(revelation)), 404u);
}

TEST_F(SampleLibrary, HoldsEverySermonAndInstallsItsFile) {
  size_t sermons = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LUMENARK_SERMON_SOURCE_DIR)) {
    // The stem can serve as the code term because sermon_documents refuses a file whose id differs
    // from its stem and stores that id as the code.
    const std::string id = entry.path().stem().string();
    ++sermons;
    std::vector<std::unique_ptr<Query>> title;
    title.push_back(term(kCode, id));
    title.push_back(term(kDocType, "metadata"));
    title.push_back(term(kSource, "Message"));
    // Title and paragraph records share the code, so doc_type is what narrows this to the single
    // title record.
    EXPECT_EQ(count_all(*searcher_, std::move(title)), 1u) << id;
    std::vector<std::unique_ptr<Query>> paragraphs;
    paragraphs.push_back(term(kCode, id));
    paragraphs.push_back(term(kDocType, "content"));
    EXPECT_GE(count_all(*searcher_, std::move(paragraphs)), 4u) << id;
    const std::filesystem::path installed = std::filesystem::path(LUMENARK_SAMPLE_SERMON_DIR) / (id + ".json");
    EXPECT_EQ(file_text(installed), file_text(entry.path())) << id;
  }
  // Without this lower bound an empty source folder would pass, as the loop would check nothing.
  EXPECT_GE(sermons, 5u);
  std::vector<std::unique_ptr<Query>> grace;
  grace.push_back(term(kBody, "grace"));
  grace.push_back(term(kSource, "Message"));
  EXPECT_GT(count_all(*searcher_, std::move(grace)), 0u);
}

}  // namespace
