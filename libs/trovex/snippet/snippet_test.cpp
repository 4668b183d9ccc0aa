/*
 * Tests snippets first without an index and then against one. The early tests give a SnippetMaker
 * its weights directly, so that cutting, scoring, highlighting and HTML can be checked on literal
 * texts. The SnippetMakers fixture writes a two-segment index and opens a searcher on it, to check
 * the weights drawn from document counts, the joining of stored values and the errors passed on.
 * Expected ranges are byte offsets into the fragment, so a curly quote counts as three.
 */
#include "trovex/snippet/snippet.h"

#include <gtest/gtest.h>

#include "trovex/query/all_query.h"
#include "trovex/query/boolean_query.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/query/term_query.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

// The tokenizer name must be one the manager knows, since the lookup result is dereferenced
// unchecked. The constructor takes the tokenizer by value, so the temporary manager may go
// afterwards. Field(0) has no effect on snippets made from plain text.
SnippetMaker maker_with(std::map<std::string, float> weights, const std::string& tokenizer = "default") {
  return SnippetMaker(*TokenizerManager().get(tokenizer), std::move(weights), Field(0));
}

TEST(SnippetFromText, ChoosesAndMarksTheBestFragment) {
  const std::string filler(150, 'x');  // one 150-byte word: a fragment of its own
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, float> weights;
    std::string fragment;
    std::vector<HighlightRange> highlighted;
    std::string html;
  };
  // In the filler cases the second matching word starts at byte 157 and ends at 162, beyond the
  // 150 that fit, so it opens a new fragment. In "grace and grace" the two matches add up to 1.0
  // and beat the earlier 0.5. With equal scores the earlier offset decides. The closing quote
  // after "said" is missing from the expected fragment because a fragment ends with its last
  // token.
  const std::vector<Case> cases = {
      {"four words", "the lamb of god", {{"lamb", 0.5f}}, "the lamb of god", {{4, 8}}, "the <b>lamb</b> of god"},
      {"only the last word matches: the fragment ends with it",
       "peace be with you, grace.",
       {{"grace", 0.25f}},
       "peace be with you, grace",
       {{19, 24}},
       "peace be with you, <b>grace</b>"},
      {"text before the first token belongs to the first fragment",
       "\xE2\x80\x9CGrace!\xE2\x80\x9D",
       {{"grace", 0.25f}},
       "\xE2\x80\x9CGrace",
       {{3, 8}},
       "\xE2\x80\x9C<b>Grace</b>"},
      {"no weighted word: the empty snippet", "the lamb of god", {{"dove", 0.5f}}, "", {}, ""},
      {"no weights at all", "the lamb of god", {}, "", {}, ""},
      {"equal scores: the earlier fragment wins",
       "grace " + filler + " grace",
       {{"grace", 0.5f}},
       "grace",
       {{0, 5}},
       "<b>grace</b>"},
      {"a higher score later in the text wins",
       "grace " + filler + " grace and grace",
       {{"grace", 0.5f}},
       "grace and grace",
       {{0, 5}, {10, 15}},
       "<b>grace</b> and <b>grace</b>"},
      {"rarer words weigh more",
       "grace " + filler + " mercy",
       {{"grace", 0.1f}, {"mercy", 0.5f}},
       "mercy",
       {{0, 5}},
       "<b>mercy</b>"},
      {"markup characters are escaped in and out of highlights",
       "Tom & Jerry's <grace> \"said\"",
       {{"grace", 0.5f}, {"tom", 0.5f}},
       "Tom & Jerry's <grace> \"said",
       {{0, 3}, {15, 20}},
       "<b>Tom</b> &amp; Jerry&#x27;s &lt;<b>grace</b>&gt; &quot;said"},
  };
  for (const Case& c : cases) {
    const Snippet snippet = snippet_from_text(maker_with(c.weights), c.text);
    EXPECT_EQ(snippet.fragment, c.fragment) << c.name;
    EXPECT_EQ(snippet.highlighted, c.highlighted) << c.name;
    EXPECT_EQ(snippet_to_html(snippet), c.html) << c.name;
    // The tags are set along with a fragment, so an empty snippet must have an empty prefix.
    EXPECT_EQ(snippet.highlight_prefix, c.fragment.empty() ? "" : "<b>") << c.name;
  }
}

TEST(SnippetFromText, CutsFragmentsAtTheFirstTokenThatDoesNotFit) {
  // A space, then words of 9 bytes and a space: the 15th word ends at byte 150 and still fits
  // the first fragment; the 16th opens the second at byte 151, which runs to byte 300.
  const auto text_with_grace_at = [](int grace_word) {
    std::string text = " ";
    for (int word = 0; word < 40; ++word) {
      // Adding 100000 and dropping the first digit pads the number to five digits: word 7 becomes
      // "word00007". That is nine bytes, as long as "grace0000", so moving the match shifts no
      // offsets.
      text += (word == grace_word ? std::string("grace0000") : "word" + std::to_string(100000 + word).substr(1)) + " ";
    }
    return text;
  };
  const SnippetMaker maker = maker_with({{"grace0000", 0.5f}});
  // Word n starts at byte 1 + 10n, so word 14 covers [141, 150) and ends exactly on the limit.
  const std::string last_fitting = text_with_grace_at(14);
  Snippet snippet = snippet_from_text(maker, last_fitting);
  EXPECT_EQ(snippet.fragment, last_fitting.substr(0, 150));
  EXPECT_EQ(snippet.highlighted, (std::vector<HighlightRange>{{141, 150}}));
  // Word 20 covers [201, 210). The second fragment starts with word 15 at 151 and ends with word
  // 29 at 300, 149 bytes in all; word 30 would end at 310 and make it 159. Relative to the
  // fragment, the match is [50, 59).
  const std::string second = text_with_grace_at(20);
  snippet = snippet_from_text(maker, second);
  EXPECT_EQ(snippet.fragment, second.substr(151, 149));
  EXPECT_EQ(snippet.highlighted, (std::vector<HighlightRange>{{50, 59}}));
}

TEST(SnippetFromText, OneTokenLongerThanTheLimitStillMakesAFragment) {
  // The raw tokenizer makes the whole text one token; the snippet lower-cases it for the lookup.
  const std::string text = "AMEN" + std::string(196, 'N');
  // At 200 bytes the key is beyond the 64 lengths the maker keeps bits for, so this also covers
  // the path where may_weigh_length lets the token through to the lookup. The token exceeds the
  // limit at once, but the fragment before it is empty and unscored, so it is not kept.
  std::string key = "amen" + std::string(196, 'n');
  const Snippet snippet = snippet_from_text(maker_with({{key, 0.5f}}, "raw"), text);
  EXPECT_EQ(snippet.fragment, text);
  EXPECT_EQ(snippet.highlighted, (std::vector<HighlightRange>{{0, 200}}));
}

TEST(SnippetRun, AnswersAsAFreshMakerTextAfterTextAndHearsEveryToken) {
  // A maker without weighted terms makes no snippet, but its run still hears the tokens.
  for (const SnippetMaker& maker : {maker_with({{"grace", 0.5f}}), maker_with({})}) {
    // A single run serves all the texts below, in order, so anything left over in its buffers from
    // an earlier text would show as a difference from the fresh maker.
    SnippetRun run(maker);
    struct Case {
      std::string text;
      std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"By grace through faith", {"by", "grace", "through", "faith"}},
        {"", {}},
        {"no match here", {"no", "match", "here"}},
        {"\xE2\x80\x9CGrace!\xE2\x80\x9D", {"grace"}},
        // The words the field's tokenizer keeps: the default one drops a word this long.
        {"grace " + std::string(150, 'x') + " and grace", {"grace", "and", "grace"}},
    };
    for (const Case& c : cases) {
      std::vector<std::string> heard;
      // The sink gets the tokenizer's words whether or not they carry a weight, which is why the
      // list is the same for both makers.
      const Snippet snippet = run.from_text(c.text, [&](const Token& token) { heard.push_back(token.text); });
      const Snippet fresh = snippet_from_text(maker, c.text);
      EXPECT_EQ(snippet.fragment, fresh.fragment) << c.text;
      EXPECT_EQ(snippet.highlighted, fresh.highlighted) << c.text;
      EXPECT_EQ(heard, c.tokens) << c.text;
      if (maker.term_weights().empty()) EXPECT_EQ(snippet_to_html(snippet), "") << c.text;
    }
  }
}

TEST(SnippetToHtml, MergesOverlapsAndKeepsTouchingRangesApart) {
  Snippet snippet{"0123456789abc", {}, "<b>", "</b>"};
  // Given out of order: sorted, [3, 8) and [5, 10) overlap and become [3, 10).
  snippet.highlighted = {{5, 10}, {3, 8}};
  EXPECT_EQ(snippet_to_html(snippet), "012<b>3456789</b>abc");
  // The repeated [3, 5) is dropped, while [5, 8) starts exactly where it ends and so keeps its own
  // tags.
  snippet.highlighted = {{3, 5}, {5, 8}, {3, 5}};
  EXPECT_EQ(snippet_to_html(snippet), "012<b>34</b><b>567</b>89abc");
  // The merged range runs to the end of the 13-byte fragment, leaving an empty tail to append.
  snippet.highlighted = {{0, 2}, {1, 13}};
  EXPECT_EQ(snippet_to_html(snippet), "<b>0123456789abc</b>");
  EXPECT_EQ(snippet_to_html(Snippet{}), "");
}

// Field 0 body, 1 title (text with positions), 2 count (u64), 3 note (stored text, not indexed).
std::string fixture_schema() {
  return "[" + testing::text_field_json("body") + "," + testing::text_field_json("title") +
         R"(,{"name":"count","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}})"
         R"(,{"name":"note","type":"text","options":{"stored":true,"fast":false}}])";
}

class SnippetMakers : public ::testing::Test {
 protected:
  void SetUp() override {
    // "grace" in three documents over two segments, "lamb" in one; "grace" in a title too.
    testing::WholeSegment first("000000000000000000000000000000c0", 3);
    // The title postings are there to be ignored: a count by word alone, not by field and word,
    // would give "grace" a different weight.
    first.add_term(0, "grace", {0, 2}).add_term(0, "lamb", {1}).add_term(1, "grace", {0, 1, 2});
    // Postings and stored values are set separately, so the stored text need not contain the
    // indexed words. Document 0 has a title between its two body values and white space around
    // them; document 1 has a note before its body values; document 2 is given no stored values.
    first.store_document(0, {{0, "  By grace "}, {1, "title"}, {0, "through faith\t"}})
        .store_document(1, {{3, "a"}, {0, "a"}, {0, "b"}});
    testing::WholeSegment second("000000000000000000000000000000c1", 2);
    second.add_term(0, "grace", {1});
    fixture_.schema_json(fixture_schema()).add_segment(first.build()).add_segment(second.build());
    fixture_.write();
    auto searcher = testing::open_fixture_searcher(fixture_);
    // A fatal failure in SetUp keeps the test body from running, so no test uses an empty
    // searcher_.
    ASSERT_TRUE(searcher.ok()) << searcher.error().debug();
    searcher_.emplace(std::move(searcher).value());
  }

  static std::unique_ptr<Query> term(uint32_t field, const std::string& text) {
    return std::make_unique<TermQuery>(term_from_field_text(Field(field), text), RecordLevel::WithFreqs);
  }

  testing::IndexFixture fixture_;
  std::optional<Searcher> searcher_;
};

TEST_F(SnippetMakers, WeighTheFieldsTextTermsByTheirDocumentCounts) {
  std::vector<BooleanClause> clauses;
  clauses.emplace_back(ClauseKind::Must, term(0, "lamb"));
  // Added twice to show that repeating a term in the query changes neither its count nor its
  // weight.
  clauses.emplace_back(ClauseKind::Should, term(0, "grace"));
  clauses.emplace_back(ClauseKind::Should, term(0, "grace"));
  clauses.emplace_back(ClauseKind::Should, term(0, "nowhere"));  // in no document
  clauses.emplace_back(ClauseKind::Should, term(1, "lamb"));     // another field
  clauses.emplace_back(ClauseKind::MustNot,
                       std::make_unique<TermQuery>(term_from_field_u64(Field(0), 7), RecordLevel::Basic));
  // The byte 0xFF can't occur in valid UTF-8, so this text term is left without a weight.
  const uint8_t bad_utf8[] = {0xFF};
  clauses.emplace_back(ClauseKind::Should,
                       std::make_unique<TermQuery>(term_from_typed_bytes(TermType::Str, Field(0), bad_utf8),
                                                   RecordLevel::Basic));
  const auto maker = snippet_maker_new(*searcher_, BooleanQuery(std::move(clauses)), Field(0));
  ASSERT_TRUE(maker.ok()) << maker.error().debug();
  // "grace" is in two documents of the first segment and one of the second, giving 1 / (3 + 1);
  // "lamb" is in one, giving 1 / 2. Both are exact as floats, so comparing for equality works.
  EXPECT_EQ(maker.value().term_weights(), (std::map<std::string, float>{{"grace", 0.25f}, {"lamb", 0.5f}}));
  EXPECT_EQ(maker.value().max_chars(), 150u);
  // "Nowhere" is in the query but in no document, so it is not marked.
  EXPECT_EQ(snippet_to_html(snippet_from_text(maker.value(), "Nowhere but grace")), "Nowhere but <b>grace</b>");
}

TEST_F(SnippetMakers, AQueryWithoutTermsMakesOnlyEmptySnippets) {
  const auto maker = snippet_maker_new(*searcher_, AllQuery(), Field(0));
  ASSERT_TRUE(maker.ok());
  EXPECT_TRUE(maker.value().term_weights().empty());
  EXPECT_EQ(snippet_to_html(snippet_from_text(maker.value(), "by grace through faith")), "");
}

TEST_F(SnippetMakers, JoinTheDocumentsStringValuesOfTheField) {
  const auto maker = snippet_maker_new(*searcher_, *term(0, "grace"), Field(0));
  ASSERT_TRUE(maker.ok());
  const auto doc = searcher_->doc(DocLocator{0, 0});
  ASSERT_TRUE(doc.ok());
  const Snippet snippet = snippet_maker_from_doc(maker.value(), doc.value());
  // The two spaces are the first value's own trailing space and the one added by the join. Only
  // the outer white space is trimmed.
  EXPECT_EQ(snippet.fragment, "By grace  through faith");
  EXPECT_EQ(snippet_to_html(snippet), "By <b>grace</b>  through faith");

  const SnippetMaker a_and_b(*TokenizerManager().get("default"), {{"a", 0.5f}}, Field(0));
  // The document is a temporary, which is enough because a snippet owns its strings. Were the
  // note's "a" not ignored, the fragment would be "a a b".
  const Snippet ab = snippet_maker_from_doc(a_and_b, searcher_->doc(DocLocator{0, 1}).value());
  EXPECT_EQ(ab.fragment, "a b");
  EXPECT_EQ(ab.highlighted, (std::vector<HighlightRange>{{0, 1}}));
  EXPECT_EQ(snippet_maker_from_doc(a_and_b, searcher_->doc(DocLocator{0, 2}).value()).fragment, "");
}

TEST_F(SnippetMakers, PassOnTheTokenizerLookupsErrors) {
  // AllQuery brings no terms, so no document count is read and the error must come from the
  // tokenizer lookup.
  const auto number = snippet_maker_new(*searcher_, AllQuery(), Field(2));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().display(), "Schema error: '\"count\" is not a text field.'");
  const auto stored_only = snippet_maker_new(*searcher_, AllQuery(), Field(3));
  ASSERT_FALSE(stored_only.ok());
  // rfind with position 0 matches at the start alone, so this checks the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(stored_only.error().display().rfind("An invalid argument was passed: 'No indexing options set for field", 0),
            0u)
      << stored_only.error().display();
}

TEST_F(SnippetMakers, StopOnATermWithAnInvalidTypeCode) {
  // The term has to belong to the requested field: in another one it would be dropped before its
  // type code is looked at.
  const TermQuery bad(Term(Field(0), static_cast<TermType>(0x01)), RecordLevel::Basic);
  EXPECT_DEATH((void)snippet_maker_new(*searcher_, bad, Field(0)), "The term has an invalid type code");
}

}  // namespace
}  // namespace trovex
