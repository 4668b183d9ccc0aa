// Block-max WAND over real term scorers of a Zipf-distributed field, against the exhaustive union.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "trovex/query/block_wand.h"
#include "trovex/query/buffered_union.h"
#include "trovex/query/testing/top_k.h"
#include "trovex/query/testing/zipf_terms.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

using Hits = std::vector<std::pair<DocId, Score>>;

std::vector<std::unique_ptr<TermQueryScorer>> scorers_for(const testing::ZipfTerms& field, const std::vector<uint32_t>& terms) {
  std::vector<std::unique_ptr<TermQueryScorer>> scorers;
  for (uint32_t t : terms) scorers.push_back(field.scorer(t));
  return scorers;
}

Hits exhaustive_top_k(const testing::ZipfTerms& field, const std::vector<uint32_t>& terms, size_t k) {
  testing::TopK top(k);
  BufferedUnion<TermQueryScorer, SumAccumulator> all(scorers_for(field, terms), make_sum_accumulator);
  for (DocId d = all.doc(); d != END_OF_DOCS; d = all.advance()) top.offer(d, all.score());
  return top.hits();
}

Hits wand_top_k(const testing::ZipfTerms& field, const std::vector<uint32_t>& terms, size_t k, int* calls) {
  testing::TopK top(k);
  EXPECT_TRUE(block_wand_union(scorers_for(field, terms), -std::numeric_limits<Score>::infinity(), [&](DocId d, Score s) {
    ++*calls;
    return top.offer(d, s);
  }).ok());
  return top.hits();
}

TEST(BlockWandTerms, FindsTheExhaustiveTopKOnAZipfField) {
  const testing::ZipfTerms field(6, 60000, 0.4, 2026);
  struct Case {
    std::vector<uint32_t> terms;
    size_t k;
  };
  const std::vector<Case> cases{{{0, 1}, 10}, {{0, 5}, 50},      {{3, 4}, 1},          {{1, 0}, 200},
                                {{0, 1, 2}, 10}, {{2, 0, 4}, 50}, {{0, 1, 2, 3}, 10}, {{5, 4, 3, 2, 1}, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terms) + " top " + std::to_string(c.k));
    const Hits want = exhaustive_top_k(field, c.terms, c.k);
    int calls = 0;
    const Hits got = wand_top_k(field, c.terms, c.k, &calls);
    ASSERT_EQ(got.size(), want.size());
    if (c.terms.size() == 2) {
      EXPECT_EQ(got, want);
    } else {
      // Three or more scores may be added in another order: the same documents, within an ulp.
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << "rank " << i;
        EXPECT_LE(std::fabs(got[i].second - want[i].second), std::nextafter(want[i].second, INFINITY) - want[i].second)
            << "rank " << i;
      }
    }
    size_t union_size = 0;
    for (uint32_t t : c.terms) union_size += field.doc_count(t);
    EXPECT_LT(static_cast<size_t>(calls), union_size) << "pruning scored every document";
  }
}

// A field that repeats one word (a chorus line sung 58 or 59 times) over mostly three-word
// fields. Field norms round a length down to its step (58 and 59 are both stored as 56), so
// these two documents score above what a term scores at the longest field norm: a bound taken
// there would let the pivot skip document 1, the best match, once document 0 sets the bar.
TEST(BlockWandTerms, KeepsADocumentWhoseLengthRoundsDown) {
  constexpr DocId kMaxDoc = 102;
  std::vector<uint32_t> token_counts(kMaxDoc, 3);
  token_counts[0] = 58;
  token_counts[1] = 59;
  uint64_t total_tokens = 0;
  for (uint32_t tokens : token_counts) total_tokens += tokens;
  const float average = static_cast<float>(total_tokens) / static_cast<float>(kMaxDoc);
  testing::FieldPostingsWriter writer(RecordLevel::WithFreqs);
  std::vector<TermInfo> infos;
  for (DocId d : {DocId{0}, DocId{1}}) {
    testing::TermDoc doc = testing::doc_with_freq(d, token_counts[d]);
    doc.fieldnorm_id = testing::fieldnorm_id_of_length(token_counts[d]);
    infos.push_back(writer.add_term({doc}));
  }
  FieldPostingsData data;
  data.postings = FileSlice(OwnedBytes::from_vector(writer.postings_data()));
  data.record_level = RecordLevel::WithFreqs;
  data.max_doc = kMaxDoc;
  const FieldnormLookup fieldnorms =
      FieldnormLookup::open(FileSlice(OwnedBytes::from_vector(testing::fieldnorm_section(token_counts))), kMaxDoc)
          .value();
  const Bm25Model model = bm25_model_for_one_term(1, kMaxDoc, average);
  auto scorers = [&] {
    std::vector<std::unique_ptr<TermQueryScorer>> list;
    for (const TermInfo& info : infos) {
      list.push_back(std::make_unique<TermQueryScorer>(
          segment_postings_for_term(data, info, RecordLevel::WithFreqs).value(), fieldnorms, model));
    }
    return list;
  };
  ASSERT_GT(model.score(fieldnorms.fieldnorm_id(0), 58), model.score(255, 2013265944))
      << "the fixture no longer shows the rounded-down length";

  testing::TopK want(1);
  BufferedUnion<TermQueryScorer, SumAccumulator> all(scorers(), make_sum_accumulator);
  for (DocId d = all.doc(); d != END_OF_DOCS; d = all.advance()) want.offer(d, all.score());
  ASSERT_EQ(want.hits().front().first, 1u);
  testing::TopK got(1);
  block_wand_union(scorers(), -std::numeric_limits<Score>::infinity(), [&](DocId d, Score s) { return got.offer(d, s); });
  EXPECT_EQ(got.hits(), want.hits());
}

}  // namespace
}  // namespace trovex
