/*
 * Builds small indexes in temporary folders with the builder's public functions and reads them
 * back through the engine's own index, searcher, queries and snippets, so the files are judged by
 * what a search finds in them. The other tests pin down the exact error texts for bad lines and
 * the rules for the output folder. The sample lines in kLines serve both tests that write an
 * index.
 */
#include "trovex/builder/index_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "trovex/query/phrase_query.h"
#include "trovex/query/term_query.h"
#include "trovex/reader/searcher_provider.h"
#include "trovex/snippet/snippet.h"
#include "trovex/testing/index_fixture.h"

namespace trovex::builder {
namespace {

// Positions in kLibraryFields, which are also the schema's field ids; they must follow that order.
// Number 5, `code`, is left out because no check asks for it.
constexpr uint32_t kTitle = 0, kTitleRaw = 1, kBody = 2, kSource = 3, kId = 4, kLocation = 6, kDocType = 7,
                   kParagraphRef = 8;

// The index and the provider end with this call, so the searcher handed back has to work without
// them.
Result<Searcher> open_searcher(const std::filesystem::path& folder) {
  TROVEX_ASSIGN_OR_RETURN(Index index, Index::open_in_dir(folder));
  SearcherProviderConfig config(index);
  config.reload_mode = ReloadMode::OnRequest;
  TROVEX_ASSIGN_OR_RETURN(SearcherProvider provider, SearcherProvider::create(std::move(config)));
  return provider.current();
}

// Looks the text up as one term, just as given, so callers pass lower-cased words for tokenized
// fields and the whole value for the others. It counts documents, not occurrences: three graces in
// one body make 1. A failed query fails the test and gives 0.
uint64_t count(const Searcher& searcher, uint32_t field, const std::string& text) {
  const auto n = TermQuery(term_from_field_text(Field(field), text), RecordLevel::WithFreqs).count(searcher);
  EXPECT_TRUE(n.ok());
  return n.ok() ? n.value() : 0;
}

std::string first_text(const PackedDocument& document, uint32_t field) {
  const auto ref = packed_document_first_value(document, field);
  return ref ? std::string(packed_document_value_resolve(document, *ref).text) : "<none>";
}

// On a bad input the test is marked failed and goes on with no documents.
std::vector<LibraryDocument> read(const std::string& text) {
  std::istringstream input(text);
  auto documents = read_library_lines(input);
  EXPECT_TRUE(documents.ok()) << (documents.ok() ? "" : documents.error().message);
  return documents.ok() ? std::move(documents).value() : std::vector<LibraryDocument>{};
}

// Three documents with a blank line after the first. The second has no body, and the third has a
// null `code`, which must read like a missing one.
const char* kLines =
    R"({"title":"John 3","body":"For God so loved the world, that he gave","source":"Bible","id":"John 3:16","location":"John 3:16","doc_type":"content"})"
    "\n\n"
    R"({"title":"Amazing Grace","title_raw":"amazing grace","source":"Message","id":"25-0105","code":"25-0105","location":"Leeds","doc_type":"metadata"})"
    "\n"
    R"({"title":"Amazing Grace","body":"Grace, grace, and GRACE again.","source":"Message","id":"25-0105","code":null,"location":"Leeds","doc_type":"content","paragraph_ref":"1"})"
    "\n";

TEST(IndexBuilder, WritesAnIndexTheEngineOpensAndSearches) {
  testing::TempDir dir;
  // Three documents in two segments are cut at 3 * 1 / 2 = 1: the verse is alone in segment 0, the
  // other two are in segment 1.
  ASSERT_TRUE(write_library_index(read(kLines), 2, dir.path() / "index").ok());
  const auto searcher = open_searcher(dir.path() / "index");
  ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
  const Searcher& s = searcher.value();
  EXPECT_EQ(s.segment_readers().size(), 2u);
  EXPECT_EQ(s.total_docs(), 3u);
  // Tokenized fields are lower-cased words; whole-value fields keep their text as written.
  EXPECT_EQ(count(s, kBody, "grace"), 1u);
  EXPECT_EQ(count(s, kBody, "loved"), 1u);
  EXPECT_EQ(count(s, kTitle, "grace"), 2u);
  EXPECT_EQ(count(s, kTitle, "3"), 1u);
  EXPECT_EQ(count(s, kLocation, "John 3:16"), 1u);
  EXPECT_EQ(count(s, kDocType, "content"), 2u);
  EXPECT_EQ(count(s, kSource, "Message"), 2u);
  // Just one of the two documents titled Amazing Grace gives a title_raw; the builder does not
  // fill it from the title.
  EXPECT_EQ(count(s, kTitleRaw, "amazing grace"), 1u);
  EXPECT_EQ(count(s, kSource, "message"), 0u);
  // Positions: "so loved" stands together, "loved so" does not.
  const auto phrase = [&](const char* a, const char* b) {
    // The numbers 0 and 1 ask for b right after a. Counted from 0, "so" is word 2 of the verse and
    // "loved" word 3.
    const auto query =
        phrase_query_new({{0, term_from_field_text(Field(kBody), a)}, {1, term_from_field_text(Field(kBody), b)}}, 0);
    return query.value().count(s).value();
  };
  EXPECT_EQ(phrase("so", "loved"), 1u);
  EXPECT_EQ(phrase("loved", "so"), 0u);

  // The stored values come back; empty ones are not stored.
  const auto verse = s.doc(DocLocator{0, 0});
  ASSERT_TRUE(verse.ok());
  EXPECT_EQ(first_text(verse.value(), kId), "John 3:16");
  EXPECT_EQ(first_text(verse.value(), kParagraphRef), "<none>");
  // Segment 1, document 1 is the last input line, the only one with a paragraph_ref.
  const auto paragraph = s.doc(DocLocator{1, 1});
  ASSERT_TRUE(paragraph.ok());
  EXPECT_EQ(first_text(paragraph.value(), kParagraphRef), "1");

  const TermQuery grace(term_from_field_text(Field(kBody), "grace"), RecordLevel::WithFreqs);
  const auto maker = snippet_maker_new(s, grace, Field(kBody));
  ASSERT_TRUE(maker.ok());
  // The lower-case term marks all three spellings while the stored case stays, and the body's
  // closing full stop is not part of the snippet.
  EXPECT_EQ(snippet_to_html(snippet_maker_from_doc(maker.value(), paragraph.value())),
            "<b>Grace</b>, <b>grace</b>, and <b>GRACE</b> again");
}

TEST(IndexBuilder, RefusesABadLineWithItsNumber) {
  const std::string good = R"({"title":"a"})";
  struct Case {
    std::string line;
    std::string message;
  };
  // The columns count from 1 and point at the end of the offending piece: in {"titel":"a"} the
  // key's closing quote is character 8, in {"doc_type":7} the 7 is character 13. A line that is no
  // object gets no column.
  const std::vector<Case> cases = {
      {R"({"title":"a")", "line 3: syntax error while parsing object - unexpected end of input; expected '}' at column 12"},
      {R"(["a"])", "line 3: invalid type: sequence, expected a JSON object with the fields `title`, `title_raw`, `body`, "
                   "`source`, `id`, `code`, `location`, `doc_type`, `paragraph_ref`"},
      {R"({"title":"a","title":"b"})", "line 3: duplicate field `title` at column 20"},
      {R"({"titel":"a"})", "line 3: unknown field `titel`, expected one of `title`, `title_raw`, `body`, `source`, "
                           "`id`, `code`, `location`, `doc_type`, `paragraph_ref` at column 8"},
      {R"({"doc_type":7})", "line 3: field `doc_type`: invalid type: integer `7`, expected a string at column 13"},
  };
  for (const Case& c : cases) {
    // The bad line comes third, after a good and a blank one, so the expected number shows that
    // blank lines are counted. The good line after it must not hide the error.
    std::istringstream input(good + "\n\n" + c.line + "\n" + good + "\n");
    const auto documents = read_library_lines(input);
    ASSERT_FALSE(documents.ok()) << c.line;
    EXPECT_EQ(documents.error().message, c.message) << c.line;
  }
}

TEST(IndexBuilder, WritesOnlyIntoAnEmptyFolder) {
  testing::TempDir dir;
  const std::vector<LibraryDocument> documents = read(kLines);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // builder looks at the folder.
  std::ofstream(dir.path() / "stray.txt") << "x";
  const auto refused = write_library_index(documents, 1, dir.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "refusing to write into " + dir.path().string() + ": the folder is not empty");
  EXPECT_FALSE(write_library_index(documents, 1, dir.path() / "stray.txt").ok());

  // More segments than documents: one document each. No documents: an index of no segments.
  ASSERT_TRUE(write_library_index(documents, 16, dir.path() / "a" / "b").ok());
  // Neither `a` nor `b` existed before, so this also shows that missing parent folders are
  // created.
  EXPECT_EQ(open_searcher(dir.path() / "a" / "b").value().segment_readers().size(), 3u);
  // A folder that exists but is empty is accepted, unlike the one with the stray file above.
  std::filesystem::create_directory(dir.path() / "empty");
  ASSERT_TRUE(write_library_index({}, 4, dir.path() / "empty").ok());
  const auto none = open_searcher(dir.path() / "empty");
  ASSERT_TRUE(none.ok()) << none.error().debug();
  EXPECT_EQ(none.value().segment_readers().size(), 0u);
}

}  // namespace
}  // namespace trovex::builder
