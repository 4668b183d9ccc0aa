// The iterator protocol run against the iterator types the query side builds on; the bitset
// iterator, uniform scorer and term scorer run it in their own tests.
#include <gtest/gtest.h>

#include <vector>

#include "trovex/core/all_docs_scorer.h"
#include "trovex/core/empty_scorer.h"
#include "trovex/postings/segment_postings.h"
#include "trovex/testing/doc_iterator_contract.h"
#include "trovex/testing/postings_fixture.h"

namespace trovex {
namespace {

TEST(IteratorContract, AllDocsScorer) {
  // With max_doc 0 the expected list is empty, so the scorer must start at its end.
  for (uint32_t max_doc : {0u, 1u, 3u, 64u, 130u}) {
    SCOPED_TRACE(max_doc);
    std::vector<DocId> all;
    for (DocId d = 0; d < max_doc; ++d) all.push_back(d);
    testing::expect_doc_iterator_contract([&] { return std::make_unique<AllDocsScorer>(max_doc, 2.5f); }, all, max_doc);
  }
}

// max_doc is 10 while no document is expected, so the empty walk is checked over a range that is
// not empty.
TEST(IteratorContract, EmptyScorer) {
  testing::expect_doc_iterator_contract([] { return std::make_unique<EmptyScorer>(); }, {}, 10);
}

// Writes one term with 300 documents, 2, 5 and so on up to 899, the highest id below max_doc.
// Frequencies run from 1 to 5, so document 2 has 1 + 2 = 3.
TEST(IteratorContract, SegmentPostings) {
  std::vector<testing::TermDoc> docs;
  std::vector<DocId> ids;
  for (DocId d = 2; d < 900; d += 3) {
    docs.push_back(testing::doc_with_freq(d, 1 + d % 5));
    ids.push_back(d);
  }
  testing::FieldPostingsWriter writer(RecordLevel::WithFreqs);
  const TermInfo info = writer.add_term(docs);
  FieldPostingsData data;
  data.postings = FileSlice(OwnedBytes::from_vector(writer.postings_data()));
  // Writer, data and request name the same record level, so frequencies are written and read
  // alike.
  data.record_level = RecordLevel::WithFreqs;
  data.max_doc = 900;
  testing::expect_doc_iterator_contract(
      [&] {
        // The lambda holds data and info by reference and opens the postings anew on each call.
        auto postings = segment_postings_for_term(data, info, RecordLevel::WithFreqs);
        EXPECT_TRUE(postings.ok());
        return std::make_unique<SegmentPostings>(std::move(postings).value());
      },
      ids, 900);
}

}  // namespace
}  // namespace trovex
