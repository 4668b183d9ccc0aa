/*
 * Runs a document iterator through its movements and compares each stop with a plain sorted list
 * of documents. Each scoped block takes fresh iterators from the factory, because walking,
 * batching and counting use an iterator up. Expected stops come from a binary search in the list,
 * so the list must be ascending. A helper builds the alive set that the counting checks filter by.
 */
#include "trovex/testing/doc_iterator_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace trovex::testing {
namespace {

DocId first_at_or_after(const std::vector<DocId>& docs, DocId target) {
  const auto it = std::lower_bound(docs.begin(), docs.end(), target);
  return it == docs.end() ? END_OF_DOCS : *it;
}

std::vector<DocId> walk_by_advance(DocIterator& it) {
  std::vector<DocId> docs;
  for (DocId doc = it.doc(); doc != END_OF_DOCS; doc = it.advance()) docs.push_back(doc);
  return docs;
}

}  // namespace

StoredBitset alive_set_of(uint32_t max_doc, const std::vector<DocId>& alive) {
  // The bytes are max_doc as a little-endian u32, followed by the bits in whole 8-byte words.
  std::vector<uint8_t> bytes{static_cast<uint8_t>(max_doc), static_cast<uint8_t>(max_doc >> 8),
                             static_cast<uint8_t>(max_doc >> 16), static_cast<uint8_t>(max_doc >> 24)};
  // Rounds up to full words: 65 documents need 2 words, so 4 + 16 = 20 bytes.
  bytes.resize(4 + (size_t{max_doc} + 63) / 64 * 8, 0);
  // Each document must be below max_doc, or the write may fall outside the vector.
  for (DocId d : alive) bytes[4 + d / 8] |= static_cast<uint8_t>(1u << (d % 8));
  return stored_bitset_open(OwnedBytes::from_vector(std::move(bytes)));
}

void expect_doc_iterator_contract(const DocIteratorFactory& make, const std::vector<DocId>& expected, uint32_t max_doc) {
  {
    SCOPED_TRACE("fresh iterator, then advance to the end");
    auto it = make();
    // A fresh iterator already stands on its first document, before any advance.
    EXPECT_EQ(it->doc(), expected.empty() ? END_OF_DOCS : expected.front());
    EXPECT_EQ(walk_by_advance(*it), expected);
    EXPECT_EQ(it->advance(), END_OF_DOCS) << "the end must stay the end";
    EXPECT_EQ(it->seek(0), END_OF_DOCS);
    EXPECT_EQ(it->doc(), END_OF_DOCS);
  }
  {
    SCOPED_TRACE("fill_batch");
    auto it = make();
    std::vector<DocId> docs;
    DocBatch batch{};
    size_t n = 0;
    size_t calls = 0;
    do {
      n = it->fill_batch(batch);
      // Asserted rather than expected, since the insert below would read past the batch if n were
      // larger.
      ASSERT_LE(n, kDocBatchSize);
      docs.insert(docs.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
      ++calls;
      // After a batch the iterator must rest on the first document not yet handed out.
      EXPECT_EQ(it->doc(), first_at_or_after(expected, docs.empty() ? 0 : docs.back() + 1));
    } while (n == kDocBatchSize);
    EXPECT_EQ(docs, expected);
    // Only a batch that is not full ends the loop, so a list of exactly two full batches takes a
    // third, empty call.
    EXPECT_EQ(calls, expected.size() / kDocBatchSize + 1);
    EXPECT_EQ(it->fill_batch(batch), 0u);
  }
  {
    SCOPED_TRACE("seek from a fresh iterator");
    // For each document the value itself and both neighbours are tried, which covers hits, gaps
    // and the step past the last one.
    std::vector<DocId> targets{0, max_doc, END_OF_DOCS};
    for (DocId d : expected) {
      targets.push_back(d);
      targets.push_back(d + 1);
      if (d > 0) targets.push_back(d - 1);
    }
    for (DocId target : targets) {
      auto it = make();
      const DocId want = std::max(first_at_or_after(expected, target), it->doc());
      EXPECT_EQ(it->seek(target), want) << "target " << target;
      EXPECT_EQ(it->doc(), want);
      // A target at or below the current doc moves nothing.
      EXPECT_EQ(it->seek(target / 2), want) << "backwards from " << target;
      if (want != END_OF_DOCS) {
        EXPECT_EQ(it->advance(), first_at_or_after(expected, want + 1));
      }
    }
  }
  {
    SCOPED_TRACE("seek in steps");
    auto it = make();
    // One iterator serves all the steps, so when several targets fall into the same gap it must
    // stay where it is.
    for (DocId target = 0; target <= max_doc; target += 37) {
      EXPECT_EQ(it->seek(target), first_at_or_after(expected, target)) << "target " << target;
    }
  }
  {
    SCOPED_TRACE("counts");
    std::vector<DocId> alive_docs;
    // Every third document is alive, which is the same rule as the d % 3 test that computes the
    // expected count.
    for (DocId d = 0; d < max_doc; d += 3) alive_docs.push_back(d);
    const StoredBitset alive = alive_set_of(max_doc, alive_docs);
    const auto alive_count = static_cast<uint32_t>(
        std::count_if(expected.begin(), expected.end(), [](DocId d) { return d % 3 == 0; }));
    auto it = make();
    EXPECT_EQ(it->count(alive), alive_count);
    // Counting consumes the iterator, so it stands at the end and a second count gives 0.
    EXPECT_EQ(it->doc(), END_OF_DOCS);
    EXPECT_EQ(it->count(alive), 0u);
    auto all = make();
    EXPECT_EQ(all->count_all(), expected.size());
    EXPECT_EQ(all->doc(), END_OF_DOCS);
    EXPECT_EQ(all->count_all(), 0u);
    if (expected.size() > 1) {
      auto from_middle = make();
      const DocId middle = expected[expected.size() / 2];
      from_middle->seek(middle);
      // The current document is included: with 5 documents the middle is index 2, and 5 - 2 = 3
      // are counted.
      EXPECT_EQ(from_middle->count_all(), expected.size() - expected.size() / 2) << "counts start at the current doc";
    }
  }
}

}  // namespace trovex::testing
