/*
 * Tests what a Searcher answers: ranked hits, counts, statistics, document fetches and refused
 * locators. Most tests share one index whose deletions fall in two segments, so that expected
 * numbers can be worked out by hand and show where deleted documents count and where they do not.
 * The searcher comes from an OnRequest provider, which does not reload, so its generation stays 0.
 * The last test repeats the basic calls on an index with no segments.
 */
#include "trovex/reader/searcher.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "trovex/reader/empty_query.h"
#include "trovex/reader/searcher_provider.h"
#include "trovex/reader/test_weight.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

using testing::IndexFixture;
using testing::ListQuery;
using testing::WholeSegment;

// Ordinal 5 gives 30 zeros followed by "a5"; the buffer's 33rd byte is for the terminating null.
std::string segment_id(uint32_t ordinal) {
  char id[33];
  std::snprintf(id, sizeof(id), "%032x", 0xa0u + ordinal);
  return id;
}

// Sixteen segments of 16 documents; the query matches the even documents, scoring 2.0 on
// multiples of 4 and 1.0 otherwise. Segments 2 and 5 delete documents 0, 1, 2, 4 and 6, so 120
// of the 128 matches are alive.
constexpr uint32_t kSegments = 16;
constexpr uint32_t kDocsPerSegment = 16;

// Mirrors the delete_docs call in SetUp, and the two have to be changed together. The expected
// hits are built from this function, not read from the index.
bool deleted(uint32_t ordinal, DocId doc) {
  return (ordinal == 2 || ordinal == 5) && (doc == 0 || doc == 1 || doc == 2 || doc == 4 || doc == 6);
}

class SixteenSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.schema_json("[" + testing::text_field_json("body") + "]");
    for (uint32_t ordinal = 0; ordinal < kSegments; ++ordinal) {
      WholeSegment segment(segment_id(ordinal), kDocsPerSegment);
      std::vector<uint32_t> even;
      for (uint32_t doc = 0; doc < kDocsPerSegment; doc += 2) even.push_back(doc);
      segment.add_term(0, "even", even);
      // The delete opstamp is 40 plus the ordinal, so segments 2 and 5 get 42 and 45; the
      // generation test looks for the latter.
      if (ordinal == 2 || ordinal == 5) segment.delete_docs({0, 1, 2, 4, 6}, 40 + ordinal);
      fixture_.add_segment(segment.build());
    }
    fixture_.write();
    auto index = Index::open_in_dir(fixture_.path());
    ASSERT_TRUE(index.ok()) << index.error().debug();
    SearcherProviderConfig config(*index);
    config.reload_mode = ReloadMode::OnRequest;
    auto provider = SearcherProvider::create(std::move(config));
    ASSERT_TRUE(provider.ok()) << provider.error().debug();
    // The provider is local to SetUp. The searcher is a handle of its own and goes on working
    // after the provider is gone.
    searcher_.emplace(provider->current());
  }

  // Lists matches by document id alone and does not look at deletions, so leaving out deleted
  // documents is up to the search and count code under test.
  static ListQuery even_query() {
    return ListQuery([](const SegmentReader& reader) {
      std::vector<std::pair<DocId, Score>> matches;
      for (DocId doc = 0; doc < reader.max_doc(); doc += 2) matches.emplace_back(doc, doc % 4 == 0 ? 2.0f : 1.0f);
      return matches;
    });
  }

  IndexFixture fixture_;
  std::optional<Searcher> searcher_;
};

TEST_F(SixteenSegments, TopFiftyOfOneHundredTwentyAliveMatches) {
  const ListQuery query = even_query();
  auto result = searcher_->search_top_and_count(query, top_score_collector_new(50));
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(result->count, 120u);

  // Ties at 2.0 go by segment ordinal, then document; deleted documents never appear.
  std::vector<Hit> expected;
  // Only multiples of 4 are needed: 16 segments hold 64 of them, 4 are deleted, and the 60 left at
  // score 2.0 more than fill the 50 places.
  for (uint32_t ordinal = 0; ordinal < kSegments && expected.size() < 50; ++ordinal) {
    for (DocId doc = 0; doc < kDocsPerSegment && expected.size() < 50; doc += 4) {
      if (!deleted(ordinal, doc)) expected.push_back({2.0f, DocLocator{ordinal, doc}});
    }
  }
  EXPECT_EQ(result->hits, expected);
  // Segments 0 and 1 give four hits each, documents 0, 4, 8 and 12. Segment 2 has lost 0 and 4, so
  // the ninth hit is its document 8.
  EXPECT_EQ(result->hits[8].doc, (DocLocator{2, 8}));

  auto larger = searcher_->search_top_and_count(query, top_score_collector_new(1000));
  ASSERT_TRUE(larger.ok());
  EXPECT_EQ(larger->count, 120u);
  EXPECT_EQ(larger->hits.size(), 120u);
  // With room for everything, the last hit is the lowest score in the highest segment and
  // document: 14 is even but no multiple of 4, so it scores 1.0.
  EXPECT_EQ(larger->hits.back().doc, (DocLocator{15, 14}));
}

TEST_F(SixteenSegments, CountsAndStatisticsOverSegments) {
  EXPECT_EQ(searcher_->segment_readers().size(), kSegments);
  // 16 documents less the 5 deleted ones. A segment without deletions has no bitset at all, as
  // segment 3 shows.
  EXPECT_EQ(searcher_->segment_reader(2).num_docs(), 11u);
  EXPECT_EQ(searcher_->segment_reader(2).num_deleted_docs(), 5u);
  EXPECT_FALSE(searcher_->segment_reader(3).alive_bitset().has_value());

  auto count = even_query().count(*searcher_);
  ASSERT_TRUE(count.ok()) << count.error().debug();
  EXPECT_EQ(*count, 120u);
  EXPECT_EQ(searcher_total_docs(*searcher_), kSegments * kDocsPerSegment);

  // Document frequencies and token totals include deleted documents.
  auto doc_freq = searcher_doc_freq(*searcher_, term_from_field_text(Field(0), "even"));
  ASSERT_TRUE(doc_freq.ok()) << doc_freq.error().debug();
  // 8 even documents in each of 16 segments make 128. The query's count above is 120, because it
  // leaves out the 4 deleted matches in each of two segments.
  EXPECT_EQ(*doc_freq, 128u);
  auto absent = searcher_doc_freq(*searcher_, term_from_field_text(Field(0), "odd"));
  ASSERT_TRUE(absent.ok());
  // A term no segment holds counts as zero and is not an error.
  EXPECT_EQ(*absent, 0u);
  auto tokens = searcher_total_tokens(*searcher_, Field(0));
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(*tokens, 128u);

  const SearcherGeneration& generation = searcher_->generation();
  EXPECT_EQ(generation.generation_id, 0u);
  EXPECT_EQ(generation.segments.size(), kSegments);
  EXPECT_EQ(generation.segments.at(searcher_->segment_reader(5).segment_id()), std::optional<uint64_t>(45));
  // A segment without deletions is still listed in the generation, with no opstamp.
  EXPECT_EQ(generation.segments.at(searcher_->segment_reader(4).segment_id()), std::nullopt);
}

TEST_F(SixteenSegments, LocatorsOutsideTheSearcherAreRefused) {
  // Segment 3's last document, to show that the highest valid id is accepted.
  ASSERT_TRUE(searcher_->doc(DocLocator{3, 15}).ok());
  const ListQuery query = even_query();
  auto explained = query.explain(*searcher_, DocLocator{1, 4});
  ASSERT_TRUE(explained.ok());
  EXPECT_EQ(explained->value, 4.0f);

  const EmptyQuery empty;
  // The locator is valid here, so the refusal is about the match and has a different text from the
  // ones below.
  auto no_match = empty.explain(*searcher_, DocLocator{0, 3});
  ASSERT_FALSE(no_match.ok());
  EXPECT_EQ(no_match.error().kind(), EngineErrorKind::InvalidArgument);
  EXPECT_EQ(no_match.error().text(), "Document #(3) does not match");

  // Ordinals and documents both run from 0 to 15, so 16 is the first value outside for each. The
  // last locator has the largest 32-bit ordinal, far past the end.
  for (DocLocator outside : {DocLocator{16, 0}, DocLocator{0, 16}, DocLocator{0xFFFFFFFF, 0}}) {
    for (const auto& error : {searcher_->doc(outside).error(), query.explain(*searcher_, outside).error(),
                              empty.explain(*searcher_, outside).error()}) {
      EXPECT_EQ(error.kind(), EngineErrorKind::InvalidArgument);
      EXPECT_NE(error.text().find("is not in this searcher"), std::string::npos) << error.text();
    }
  }
}

TEST_F(SixteenSegments, DocumentCacheServesRepeatedFetchesWithoutTheStore) {
  auto index = Index::open_in_dir(fixture_.path());
  ASSERT_TRUE(index.ok());
  // Each call builds a separate searcher with its own caches, so the counters of one are not
  // touched by another. The store cache holds a single block.
  const auto searcher_with = [&](uint64_t document_cache_bytes) {
    SearcherProviderConfig config(*index);
    config.reload_mode = ReloadMode::OnRequest;
    config.store_cache_blocks = 1;
    config.document_cache_bytes = document_cache_bytes;
    auto provider = SearcherProvider::create(std::move(config));
    EXPECT_TRUE(provider.ok());
    return provider->current();
  };
  const auto body = [](const PackedDocument& document) {
    const auto ref = packed_document_first_value(document, 0);
    return ref ? std::string(packed_document_value_resolve(document, *ref).text) : std::string("<none>");
  };

  const Searcher cached = searcher_with(1 << 20);
  // Hits plus misses is the number of times the store's block cache was asked, which is how the
  // test sees whether a fetch got past the document cache.
  const DocStoreReader& store = cached.doc_store(3);
  for (int i = 0; i < 3; ++i) {
    auto document = cached.doc(DocLocator{3, 5});
    ASSERT_TRUE(document.ok());
    // The fixture's searcher keeps no document cache, so it serves as the reference for the
    // content.
    EXPECT_EQ(body(*document), body(*searcher_->doc(DocLocator{3, 5})));
  }
  // One block read for the first fetch; the later ones never reach the store.
  EXPECT_EQ(store.cache_counters().misses + store.cache_counters().hits, 1u);
  ASSERT_TRUE(cached.doc(DocLocator{3, 6}).ok());
  // Document 6 is new to the document cache, so the store is asked; its block is still held from
  // document 5, which makes it a hit.
  EXPECT_EQ(store.cache_counters().hits, 1u);

  // Room for about one document: going back to an evicted one reads the store again, and the
  // refused locators stay refused.
  const Searcher small = searcher_with(BlockCache::kEntryOverheadBytes + 64);
  for (DocId doc : {5u, 6u, 5u}) ASSERT_TRUE(small.doc(DocLocator{3, doc}).ok());
  // Three fetches reach the store three times. Had document 5 still been cached, the third would
  // not have, and the sum would be 2.
  EXPECT_EQ(small.doc_store(3).cache_counters().misses + small.doc_store(3).cache_counters().hits, 3u);
  EXPECT_EQ(small.doc(DocLocator{0, 16}).error().kind(), EngineErrorKind::InvalidArgument);
}

TEST_F(SixteenSegments, EmptyQueryAndAllDocumentsLoop) {
  auto nothing = searcher_->search_top_and_count(EmptyQuery(), top_score_collector_new(10));
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->hits.empty());
  EXPECT_EQ(nothing->count, 0u);

  std::vector<std::pair<DocId, Score>> seen;
  // Segment 2 has five deleted documents, yet all sixteen are visited, each with score 1.0: a
  // caller that wants live ones has to filter.
  ASSERT_TRUE(all_docs_weight_for_each(searcher_->segment_reader(2), [&](DocId doc, Score score) {
                seen.emplace_back(doc, score);
              }).ok());
  ASSERT_EQ(seen.size(), kDocsPerSegment);  // deleted documents included
  EXPECT_EQ(seen.front(), (std::pair<DocId, Score>{0, 1.0f}));
  EXPECT_EQ(seen.back(), (std::pair<DocId, Score>{15, 1.0f}));
}

TEST(Searcher, IndexWithoutSegmentsAnswersNothing) {
  IndexFixture fixture;
  fixture.schema_json("[" + testing::text_field_json("body") + "]");
  fixture.write();
  auto index = Index::open_in_dir(fixture.path());
  ASSERT_TRUE(index.ok());
  SearcherProviderConfig config(*index);
  config.reload_mode = ReloadMode::OnRequest;
  auto provider = SearcherProvider::create(std::move(config));
  ASSERT_TRUE(provider.ok()) << provider.error().debug();
  const Searcher searcher = provider->current();
  // Would match document 0 in any segment, so the empty results below come from there being no
  // segment to ask.
  const ListQuery query([](const SegmentReader&) { return std::vector<std::pair<DocId, Score>>{{0, 1.0f}}; });
  auto result = searcher.search_top_and_count(query, top_score_collector_new(50));
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->hits.empty());
  EXPECT_EQ(result->count, 0u);
  EXPECT_EQ(*query.count(searcher), 0u);
  EXPECT_EQ(searcher.total_docs(), 0u);
  // With no segments to add up, statistics are zero rather than errors.
  EXPECT_EQ(*searcher.doc_freq(term_from_field_text(Field(0), "x")), 0u);
}

}  // namespace
}  // namespace trovex
