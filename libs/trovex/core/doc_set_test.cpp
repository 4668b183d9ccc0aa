/*
 * Exercises the shared iteration forms through a list-backed iterator that overrides none of them,
 * then the matchers for no documents and for all documents. Alive sets are built from raw bytes,
 * so the tests control exactly which ids the bytes cover. Iterators are consumed as they are
 * walked, so the order of calls within a test decides the later expectations.
 */
#include "trovex/core/doc_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "trovex-common/stored_bitset.h"
#include "trovex/core/all_docs_scorer.h"
#include "trovex/core/empty_scorer.h"

namespace trovex {
namespace {

// Walks a fixed ascending list, keeping every shared form.
class ListIterator final : public DocIterator {
 public:
  explicit ListIterator(std::vector<DocId> docs) : docs_(std::move(docs)) {}
  DocId advance() override {
    // The position stops at the list's size, so advancing an exhausted iterator keeps answering
    // END_OF_DOCS.
    if (position_ < docs_.size()) ++position_;
    return doc();
  }
  DocId doc() const override { return position_ < docs_.size() ? docs_[position_] : END_OF_DOCS; }
  uint32_t estimated_len() const override { return static_cast<uint32_t>(docs_.size()); }

 private:
  std::vector<DocId> docs_;
  size_t position_ = 0;
};

std::vector<DocId> range(DocId from, DocId to) {
  std::vector<DocId> docs;
  for (DocId d = from; d < to; ++d) docs.push_back(d);
  return docs;
}

// Alive set over `max_doc` documents with only `alive` set.
StoredBitset alive_set(uint32_t max_doc, const std::vector<DocId>& alive) {
  // The header is max_doc in four little-endian bytes, of which only the low two are filled, so
  // max_doc must stay below 65536.
  std::vector<uint8_t> bytes{static_cast<uint8_t>(max_doc), static_cast<uint8_t>(max_doc >> 8), 0, 0};
  // The bits take whole 8-byte words: for 10 documents (10 + 63) / 64 * 8 gives 8 bytes, and for 0
  // documents only the header remains.
  bytes.resize(4 + (max_doc + 63) / 64 * 8, 0);
  // Bits run from the lowest up within a byte: document 8 sets bit 0 of the second byte after the
  // header.
  for (DocId d : alive) bytes[4 + d / 8] |= static_cast<uint8_t>(1u << (d % 8));
  return stored_bitset_open(OwnedBytes::from_vector(std::move(bytes)));
}

// The empty weight never looks at the reader; the reader type is only declared here.
const SegmentReader& unused_reader() {
  static const char storage[8] = {};
  return *reinterpret_cast<const SegmentReader*>(storage);
}

TEST(DocSet, FillBatchStopsAtSixtyFourOrAtTheEnd) {
  DocBatch batch{};
  // Exactly 64 ids, 10 to 73: the batch fills and the iterator ends in the same call, so the next
  // call must return 0.
  ListIterator exactly(range(10, 74));
  EXPECT_EQ(exactly.fill_batch(batch), 64u);
  EXPECT_EQ(batch[63], 73u);
  EXPECT_EQ(exactly.doc(), END_OF_DOCS);
  EXPECT_EQ(exactly.fill_batch(batch), 0u);

  // One id more than a batch: the iterator has to stand on 64 after the first call, or that
  // document would be lost or repeated in the second.
  ListIterator one_more(range(0, 65));
  EXPECT_EQ(one_more.fill_batch(batch), 64u);
  EXPECT_EQ(one_more.doc(), 64u);
  EXPECT_EQ(one_more.fill_batch(batch), 1u);
  EXPECT_EQ(batch[0], 64u);
}

TEST(DocSet, SeekNeverMovesBackwards) {
  ListIterator it({2, 5, 9});
  EXPECT_EQ(it.seek(0), 2u);
  EXPECT_EQ(it.seek(2), 2u);
  EXPECT_EQ(it.seek(6), 9u);
  // The iterator already stands on 9, so the lower target 3 leaves it there although 5 would match
  // from the start.
  EXPECT_EQ(it.seek(3), 9u);
  EXPECT_EQ(it.seek(10), END_OF_DOCS);
}

TEST(DocSet, CountsAliveAndAllDocuments) {
  const StoredBitset alive = alive_set(10, {0, 8});
  ListIterator counted(range(0, 10));
  EXPECT_EQ(counted.count(alive), 2u);
  EXPECT_EQ(counted.doc(), END_OF_DOCS);
  EXPECT_EQ(ListIterator(range(0, 10)).count_all(), 10u);
  ListIterator from_middle(range(0, 10));
  from_middle.seek(5);
  // Counting starts at document 5, so alive document 0 is behind the iterator and only 8 is
  // counted.
  EXPECT_EQ(from_middle.count(alive), 1u);
  EXPECT_EQ(ListIterator({}).count(alive), 0u);
  EXPECT_EQ(ListIterator({}).count_all(), 0u);
}

TEST(DocSetDeathTest, CountBeyondTheAliveBytesStops) {
  const StoredBitset alive = alive_set(10, {0});
  // Ten documents get 8 bytes of bits, covering ids 0 to 63, so 64 is the first id whose byte does
  // not exist.
  ListIterator it({0, 64});
  EXPECT_DEATH(it.count(alive), "out of range");
}

TEST(EmptyScorer, MatchesNothing) {
  EmptyScorer scorer;
  DocBatch batch{};
  EXPECT_EQ(scorer.doc(), END_OF_DOCS);
  EXPECT_EQ(scorer.advance(), END_OF_DOCS);
  EXPECT_EQ(scorer.seek(0), END_OF_DOCS);
  EXPECT_EQ(scorer.fill_batch(batch), 0u);
  EXPECT_EQ(scorer.estimated_len(), 0u);
  EXPECT_EQ(scorer.count(alive_set(0, {})), 0u);
  EXPECT_EQ(scorer.count_all(), 0u);
  EXPECT_EQ(scorer.score(), 0.0f);
}

TEST(EmptyWeight, AnswersNothingAndExplainsTheMiss) {
  const EmptyWeight weight;
  const SegmentReader& reader = unused_reader();
  auto scorer = weight.scorer(reader, 2.0f);
  ASSERT_TRUE(scorer.ok());
  EXPECT_EQ((*scorer)->doc(), END_OF_DOCS);
  auto explanation = weight.explain(reader, 42);
  ASSERT_FALSE(explanation.ok());
  EXPECT_EQ(explanation.error().display(), "An invalid argument was passed: 'Document #(42) does not match'");
  EXPECT_EQ(*weight.count(reader), 0u);

  // The scored and the threshold callbacks share this counter, so one zero covers both.
  int scored_calls = 0;
  std::vector<size_t> batch_sizes;
  EXPECT_TRUE(weight.for_each(reader, [&](DocId, Score) { ++scored_calls; }).ok());
  EXPECT_TRUE(weight.for_each_unscored(reader, [&](std::span<const DocId> docs) { batch_sizes.push_back(docs.size()); }).ok());
  EXPECT_TRUE(weight.for_each_above_threshold(0.5f, reader, [&](DocId, Score s) { ++scored_calls; return s; }).ok());
  EXPECT_EQ(scored_calls, 0);
  // One entry of size 0 tells a single call with an empty batch apart from no call at all.
  EXPECT_EQ(batch_sizes, (std::vector<size_t>{0}));
}

TEST(AllDocsScorer, WalksEveryDocumentWithItsScore) {
  AllDocsScorer scorer(3);
  EXPECT_EQ(scorer.estimated_len(), 3u);
  EXPECT_EQ(scorer.doc(), 0u);
  EXPECT_EQ(scorer.score(), 1.0f);
  EXPECT_EQ(scorer.advance(), 1u);
  EXPECT_EQ(scorer.advance(), 2u);
  EXPECT_EQ(scorer.advance(), END_OF_DOCS);
  EXPECT_EQ(scorer.advance(), END_OF_DOCS);
  EXPECT_EQ(AllDocsScorer(0).doc(), END_OF_DOCS);
  AllDocsScorer counted(10);
  // Document 9 is the last of the ten, so this also checks that the final document is counted
  // before the walk ends.
  EXPECT_EQ(counted.count(alive_set(10, {0, 8, 9})), 3u);
  AllDocsScorer boosted(5, 2.5f);
  EXPECT_EQ(boosted.seek(3), 3u);
  EXPECT_EQ(boosted.score(), 2.5f);
}

TEST(AllDocsScorer, ForEachCallsBackEveryDocumentWithScoreOne) {
  std::vector<std::pair<DocId, Score>> calls;
  all_docs_for_each(3, [&](DocId d, Score s) { calls.emplace_back(d, s); });
  EXPECT_EQ(calls, (std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}));
  calls.clear();
  all_docs_for_each(0, [&](DocId d, Score s) { calls.emplace_back(d, s); });
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace trovex
