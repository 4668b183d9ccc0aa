/*
 * Checks the term scorer and its loops against results worked out separately from the fixture's
 * own list of documents. A seeded fixture writes one posting list, keeps the documents it wrote,
 * and hands out a fresh scorer for each run, because a loop uses its scorer up. The pruning loop
 * is compared with a plain scan that feeds the same kind of top-k callback, block maxima are
 * compared with scores taken straight from the model, and damaged skip bytes must come back as an
 * error status. Scores are compared without tolerance, so scorer and model have to do the same
 * arithmetic.
 */
#include "trovex/query/term_scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "trovex/testing/doc_iterator_contract.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

using testing::TermDoc;

constexpr DocId kMaxDoc = 1000;

// One term of one field of a 1000-document segment, with every document's field length.
struct TermFixture {
  // The expected side of the tests: ascending by document, so docs[i] is the i-th posting a scorer
  // should yield.
  std::vector<TermDoc> docs;
  std::vector<uint32_t> token_counts = std::vector<uint32_t>(kMaxDoc, 0);
  testing::FieldPostingsWriter writer{RecordLevel::WithFreqs};
  TermInfo info;
  FieldPostingsData data;
  // A placeholder until the constructor has drawn the token counts that the real lookup is opened
  // from.
  FieldnormLookup fieldnorms = FieldnormLookup::constant(kMaxDoc, 1);

  // `n` documents spread over the segment, frequencies mostly small with a few large ones.
  TermFixture(uint32_t n, uint32_t seed) {
    // A fixed seed gives the same documents on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    for (uint32_t& tokens : token_counts) tokens = 1 + rng() % 60;
    // The set drops repeated draws and iterates in ascending order, the order in which the
    // postings are written. The loop ends only if n is at most kMaxDoc.
    std::set<DocId> picked;
    while (picked.size() < n) picked.insert(rng() % kMaxDoc);
    for (DocId doc : picked) {
      // About one document in 40 gets a frequency from 20 to 319, the others 1 to 4.
      TermDoc d = testing::doc_with_freq(doc, rng() % 40 == 0 ? 20 + rng() % 300 : 1 + rng() % 4);
      // Tests pass this id to the model, while the scorer reads its own from the lookup opened
      // below on the same token counts.
      d.fieldnorm_id = testing::fieldnorm_id_of_length(token_counts[doc]);
      docs.push_back(d);
    }
    info = writer.add_term(docs);
    data.postings = FileSlice(OwnedBytes::from_vector(writer.postings_data()));
    data.record_level = RecordLevel::WithFreqs;
    data.max_doc = kMaxDoc;
    auto lookup = FieldnormLookup::open(FileSlice(OwnedBytes::from_vector(testing::fieldnorm_section(token_counts))),
                                        kMaxDoc);
    // ASSERT macros return from the function and cannot be used in a constructor, so a failure is
    // only recorded here.
    EXPECT_TRUE(lookup.ok());
    fieldnorms = std::move(lookup).value();
  }

  // The average length covers all kMaxDoc documents, not just those holding the term. The model is
  // rebuilt from the same inputs on each call, so a test's model and a scorer's model agree
  // exactly.
  Bm25Model model() const {
    uint64_t total = 0;
    for (uint32_t tokens : token_counts) total += tokens;
    return bm25_model_for_one_term(docs.size(), kMaxDoc, static_cast<float>(total) / static_cast<float>(kMaxDoc));
  }
  // Reads data and info at the time of the call, so a test that rewrites them must do so before
  // asking for a scorer.
  std::unique_ptr<TermQueryScorer> scorer() const {
    auto postings = segment_postings_for_term(data, info, RecordLevel::WithFreqs);
    EXPECT_TRUE(postings.ok());
    return std::make_unique<TermQueryScorer>(std::move(postings).value(), fieldnorms, model());
  }
  std::vector<DocId> doc_ids() const {
    std::vector<DocId> ids;
    for (const TermDoc& d : docs) ids.push_back(d.doc);
    return ids;
  }
};

struct Hit {
  Score score;
  DocId doc;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// A top-k callback like the collector's: deleted documents are ignored; once k hits are held the
// threshold is the k-th best score.
class TopK {
 public:
  TopK(size_t k, const std::set<DocId>& deleted, Score initial) : k_(k), deleted_(deleted), threshold_(initial) {}
  // Returns the threshold the loop has to use next. With k = 2 and an initial 1.0, scores 3, 5 and
  // 4 return 1, 3 and 4: the first leaves the list short, the second fills it, the third pushes
  // out the 3.
  Score offer(DocId doc, Score score) {
    // Returning the threshold unchanged matters: a deleted document with a high score must not
    // prune live ones.
    if (deleted_.count(doc) > 0) return threshold_;
    hits_.push_back({score, doc});
    // Best score first, lower document first on a tie, so the last element is the one to drop.
    std::sort(hits_.begin(), hits_.end(), [](const Hit& a, const Hit& b) {
      return a.score != b.score ? a.score > b.score : a.doc < b.doc;
    });
    if (hits_.size() > k_) hits_.pop_back();
    // While fewer than k hits are held the initial threshold stands, and the maximum keeps it from
    // ever going down.
    if (hits_.size() == k_) threshold_ = std::max(threshold_, hits_.back().score);
    return threshold_;
  }
  const std::vector<Hit>& hits() const { return hits_; }

 private:
  size_t k_;
  // Held by reference: the set must outlive this object.
  const std::set<DocId>& deleted_;
  Score threshold_;
  std::vector<Hit> hits_;
};

// The shared threshold loop: every document scored, no block skipped.
void exhaustive_above_threshold(Scorer& scorer, Score threshold, const ThresholdCallback& callback) {
  for (DocId doc = scorer.doc(); doc != END_OF_DOCS; doc = scorer.advance()) {
    const Score s = scorer.score();
    // Strictly greater, so a score equal to the threshold is not reported; the callback's answer
    // replaces the threshold for the documents that follow.
    if (s > threshold) threshold = callback(doc, s);
  }
}

TEST(TermQueryScorer, KeepsTheIteratorContract) {
  // A single document, a partial block, exactly one full block of 128, and two full blocks with a
  // tail of 44.
  for (uint32_t n : {1u, 100u, 128u, 300u}) {
    SCOPED_TRACE(n);
    const TermFixture fixture(n, n);
    testing::expect_doc_iterator_contract([&] { return fixture.scorer(); }, fixture.doc_ids(), kMaxDoc);
  }
}

TEST(TermQueryScorer, ScoresEachDocumentWithItsNormAndFrequency) {
  const TermFixture fixture(300, 7);
  auto scorer = fixture.scorer();
  const Bm25Model model = fixture.model();
  size_t i = 0;
  // The running index pairs callbacks with docs, so this also checks that documents arrive in
  // order.
  ASSERT_TRUE(term_scorer_for_each(*scorer, [&](DocId doc, Score score) {
                const TermDoc& d = fixture.docs[i++];
                EXPECT_EQ(doc, d.doc);
                EXPECT_EQ(score, model.score(d.fieldnorm_id, d.freq()));
              }).ok());
  // Without this count a loop that stopped early would pass.
  EXPECT_EQ(i, 300u);
}

TEST(TermQueryScorer, PruningFindsWhatTheExhaustiveScanFinds) {
  const TermFixture fixture(300, 11);
  const std::vector<DocId> ids = fixture.doc_ids();
  // One deleted document in each of the two full blocks (indexes 5 and 140) and one in the tail
  // (290).
  const std::set<DocId> deleted{ids[5], ids[140], ids[290]};
  // 400 exceeds the 297 live documents, so that list never fills and the threshold stays at its
  // initial value.
  for (size_t k : {1u, 10u, 50u, 400u}) {
    for (Score initial : {0.0f, 1.0f, 2.5f}) {
      SCOPED_TRACE(::testing::PrintToString(k) + " best above " + ::testing::PrintToString(initial));
      TopK pruned(k, deleted, initial);
      auto scorer = fixture.scorer();
      ASSERT_TRUE(term_scorer_for_each_above_threshold(*scorer, initial, [&](DocId d, Score s) {
                    return pruned.offer(d, s);
                  }).ok());
      TopK scanned(k, deleted, initial);
      auto plain = fixture.scorer();
      exhaustive_above_threshold(*plain, initial, [&](DocId d, Score s) { return scanned.offer(d, s); });
      EXPECT_EQ(pruned.hits(), scanned.hits());
    }
  }
}

TEST(TermQueryScorer, PruningWithAFixedThresholdCallsBackExactlyTheDocsAboveIt) {
  const TermFixture fixture(300, 3);
  const Bm25Model model = fixture.model();
  std::vector<Score> scores;
  for (const TermDoc& d : fixture.docs) scores.push_back(model.score(d.fieldnorm_id, d.freq()));
  const Score best = *std::max_element(scores.begin(), scores.end());
  std::vector<Score> sorted = scores;
  std::sort(sorted.begin(), sorted.end());
  // sorted[290] leaves at most 9 scores above it, nextafter leaves only those equal to the best,
  // and the best itself leaves none because the comparison is strict.
  for (Score threshold : {0.0f, sorted[150], sorted[290], std::nextafter(best, 0.0f), best, best * 4}) {
    SCOPED_TRACE(threshold);
    std::vector<DocId> called;
    auto scorer = fixture.scorer();
    ASSERT_TRUE(term_scorer_for_each_above_threshold(*scorer, threshold, [&](DocId d, Score s) {
                  EXPECT_GT(s, threshold);
                  called.push_back(d);
                  // Handing back the same value keeps the threshold fixed, so the expected
                  // documents can be listed in advance.
                  return threshold;
                }).ok());
    std::vector<DocId> expected;
    for (size_t i = 0; i < scores.size(); ++i) {
      if (scores[i] > threshold) expected.push_back(fixture.docs[i].doc);
    }
    EXPECT_EQ(called, expected);
  }
}

TEST(TermQueryScorer, BlockMaximumBoundsEveryBlock) {
  const TermFixture fixture(300, 5);
  const Bm25Model model = fixture.model();
  auto scorer = fixture.scorer();
  // First full block: the skip entry's maxima bound every score in it.
  const Score first_block_max = scorer->block_max_score();
  for (size_t i = 0; i < 128; ++i) {
    EXPECT_LE(model.score(fixture.docs[i].fieldnorm_id, fixture.docs[i].freq()), first_block_max);
  }
  // Past the full blocks, the tail before decoding: the model's bound, which no document beats
  // (this fixture's tf-300 document in a short field beat the old longest-field bound).
  scorer->skip_blocks_to(fixture.docs[256].doc);
  // The tail has no skip entry to name its last document, so END_OF_DOCS shows that the skip
  // landed there.
  EXPECT_EQ(scorer->last_doc_in_block(), END_OF_DOCS);
  EXPECT_EQ(scorer->block_max_score(), model.upper_bound());
  Score best = 0.0f;
  for (const TermDoc& d : fixture.docs) best = std::max(best, model.score(d.fieldnorm_id, d.freq()));
  EXPECT_GT(best, model.score(255, 2013265944));
  EXPECT_GE(scorer->block_max_score(), best);
  // Decoded, the tail's maximum is its best score exactly.
  scorer->seek(fixture.docs[256].doc);
  Score tail_best = 0.0f;
  for (size_t i = 256; i < 300; ++i) {
    tail_best = std::max(tail_best, model.score(fixture.docs[i].fieldnorm_id, fixture.docs[i].freq()));
  }
  EXPECT_EQ(scorer->block_max_score(), tail_best);
}

TEST(TermQueryScorer, SaturatedBlockFrequencyBoundsWithTheLargestFrequency) {
  // 128 documents fill exactly one block, which gives the term a skip entry.
  TermFixture fixture(128, 9);
  // Rewrite the term with one frequency of 300, which the skip entry stores as 255.
  fixture.docs[17].term_freq = 300;
  // A new writer is needed because the fixture's constructor already added the term to the old
  // one. The info and the bytes must then be replaced together, since info locates the term within
  // those bytes.
  fixture.writer = testing::FieldPostingsWriter(RecordLevel::WithFreqs);
  fixture.info = fixture.writer.add_term(fixture.docs);
  fixture.data.postings = FileSlice(OwnedBytes::from_vector(fixture.writer.postings_data()));
  uint8_t min_id = 255;
  for (const TermDoc& d : fixture.docs) min_id = std::min(min_id, d.fieldnorm_id);
  auto scorer = fixture.scorer();
  // A stored 255 stands for 255 or more, so the bound takes the largest 32-bit frequency. It pairs
  // that with the smallest norm id, even if no single document has both.
  EXPECT_EQ(scorer->block_max_score(), fixture.model().score(min_id, 4294967295u));
}

TEST(TermQueryScorer, ShortTermHasTheExactBestScoreAsBlockMaximum) {
  const TermFixture fixture(100, 13);
  const Bm25Model model = fixture.model();
  Score best = 0.0f;
  for (const TermDoc& d : fixture.docs) best = std::max(best, model.score(d.fieldnorm_id, d.freq()));
  EXPECT_EQ(fixture.scorer()->block_max_score(), best);

  // A threshold equal to that maximum decodes the block but reports nothing.
  auto scorer = fixture.scorer();
  size_t calls = 0;
  ASSERT_TRUE(term_scorer_for_each_above_threshold(*scorer, best, [&](DocId, Score) { return ++calls, best; }).ok());
  EXPECT_EQ(calls, 0u);
}

TEST(TermQueryScorer, UnscoredBatchesEndWithAShortOne) {
  for (uint32_t n : {64u, 100u, 128u}) {
    const TermFixture fixture(n, n + 1);
    auto scorer = fixture.scorer();
    std::vector<size_t> sizes;
    ASSERT_TRUE(term_scorer_for_each_unscored(*scorer, [&](std::span<const DocId> batch) {
                  sizes.push_back(batch.size());
                }).ok());
    // 100 documents give 64 and 36, while 128 give 64, 64 and 0: an exact multiple still ends with
    // an empty batch.
    std::vector<size_t> expected(n / 64, 64);
    expected.push_back(n % 64);
    EXPECT_EQ(sizes, expected) << n;
  }
}

TEST(TermQueryScorer, DamagedLaterBlockEndsEveryLoopWithCorruption) {
  TermFixture fixture(300, 21);
  // The skip data: a one-byte VInt length (16: two 8-byte entries), then the entries. The second
  // entry's last document, beyond max_doc, is only met once the loops reach that block.
  std::vector<uint8_t> bytes = fixture.writer.postings_data();
  // Pins the layout that the offsets below rely on, so a changed format fails here instead of
  // damaging other bytes.
  ASSERT_EQ(bytes[fixture.info.postings_span.start], 0x80 | 16);
  // Skips the length byte and the first 8-byte entry, then overwrites bytes 9 to 12, the second
  // entry's last document.
  for (size_t k = 0; k < 4; ++k) bytes[fixture.info.postings_span.start + 1 + 8 + k] = 0xF0;
  fixture.data.postings = FileSlice(OwnedBytes::from_vector(std::move(bytes)));

  const std::vector<std::function<Status(TermQueryScorer&)>> loops{
      [](TermQueryScorer& s) { return term_scorer_for_each(s, [](DocId, Score) {}); },
      [](TermQueryScorer& s) { return term_scorer_for_each_unscored(s, [](std::span<const DocId>) {}); },
      [](TermQueryScorer& s) {
        return term_scorer_for_each_above_threshold(s, 0.0f, [](DocId, Score) { return 0.0f; });
      },
      // Skipping every block undecoded still meets the damaged entry.
      [](TermQueryScorer& s) {
        return term_scorer_for_each_above_threshold(s, 1e30f, [](DocId, Score) { return 1e30f; });
      },
  };
  for (const auto& loop : loops) {
    // A fresh scorer for each loop, as the previous one has already run into the damaged entry.
    auto scorer = fixture.scorer();
    const Status status = loop(*scorer);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), EngineErrorKind::DataCorruption) << status.error().debug();
  }
}

TEST(TermQueryScorer, EmptyPostingsCallNothing) {
  TermQueryScorer scorer(SegmentPostings::empty(), FieldnormLookup::constant(kMaxDoc, 1), Bm25Model::no_score());
  EXPECT_EQ(scorer.doc(), END_OF_DOCS);
  EXPECT_EQ(scorer.estimated_len(), 0u);
  size_t calls = 0;
  // The three loops can share one scorer because it stands at END_OF_DOCS from the start.
  ASSERT_TRUE(term_scorer_for_each_above_threshold(scorer, 0.0f, [&](DocId, Score) { return ++calls, 0.0f; }).ok());
  ASSERT_TRUE(term_scorer_for_each(scorer, [&](DocId, Score) { ++calls; }).ok());
  EXPECT_EQ(calls, 0u);
  std::vector<size_t> sizes;
  ASSERT_TRUE(term_scorer_for_each_unscored(scorer, [&](std::span<const DocId> b) { sizes.push_back(b.size()); }).ok());
  // The braces make a vector with one element of value 0: even without postings, one empty batch
  // is delivered.
  EXPECT_EQ(sizes, std::vector<size_t>{0});
}

}  // namespace
}  // namespace trovex
