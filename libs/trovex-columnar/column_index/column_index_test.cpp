/*
 * Encodes known document lists with the testing writers, opens the bytes and compares the
 * conversions between documents and rows with plain searches over the same lists. The first test
 * drives OptionalIndex directly, the next two go through ColumnIndex for its full, optional and
 * multivalued kinds, and the last damages encoded indexes and expects opening to fail with an
 * exact error. The expected answers come from binary searches and positions in vectors, so the
 * document lists have to be ascending.
 */
#include "trovex-columnar/column_index/column_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "trovex-columnar/column_error.h"
#include "trovex-columnar/column_format.h"
#include "trovex-columnar/testing/column_writer.h"

namespace trovex::columnar {
namespace {

using testing::Bytes;

OwnedBytes owned(const Bytes& bytes) { return OwnedBytes::from_vector(bytes); }

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint32_t> every_nth(uint32_t first, uint32_t step, uint32_t count) {
  std::vector<uint32_t> docs;
  for (uint32_t i = 0; i < count; ++i) docs.push_back(first + i * step);
  return docs;
}

// The result is ascending only when b starts past the last document of a, as the calls below
// arrange.
std::vector<uint32_t> concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// docs must be ascending without duplicates: a document's position in it is its expected row.
struct DocSet {
  const char* name;
  uint32_t num_docs;
  std::vector<uint32_t> docs;
};

// Sets on both sides of the dense threshold and around empty blocks. In the four-block set, block
// 0 ends at 1 + 7 * 5999 = 41994, block 1 (65536 to 131071) holds nothing, block 2 has 5119
// documents and stays sparse, and block 3 has 5120 and is dense.
std::vector<DocSet> doc_sets() {
  return {
      {"5119 in one block: sparse", 65536, every_nth(3, 12, 5119)},
      {"5120 in one block: dense", 65536, every_nth(3, 12, 5120)},
      {"every document of a block", 65536, every_nth(0, 1, 65536)},
      {"only block 1 of two", 70000, every_nth(65536, 3, 1000)},
      {"dense, empty, sparse, dense tail", 250000,
       concat(concat(every_nth(1, 7, 6000), every_nth(131072 + 5, 9, 5119)), every_nth(196608, 10, 5120))},
      {"no documents", 10, {}},
  };
}

TEST(OptionalIndex, RankAndSelectMatchBruteForce) {
  for (const DocSet& set : doc_sets()) {
    SCOPED_TRACE(set.name);
    const Bytes payload = testing::optional_index_payload(set.num_docs, set.docs);
    Result<OptionalIndex> index = OptionalIndex::open(owned(payload));
    ASSERT_TRUE(index.ok()) << index.error().debug();
    EXPECT_EQ(index->num_docs(), set.num_docs);
    EXPECT_EQ(index->num_non_null(), set.docs.size());
    // Runs three documents past the end, where rank must stay at the number of set documents.
    for (uint32_t doc = 0; doc < set.num_docs + 3; ++doc) {
      const auto expected = std::lower_bound(set.docs.begin(), set.docs.end(), doc) - set.docs.begin();
      ASSERT_EQ(index->rank(doc), expected) << doc;
    }
    EXPECT_EQ(index->rank(UINT32_MAX), set.docs.size());
    OptionalIndex::SelectCursor cursor = index->select_cursor();
    for (uint32_t k = 0; k < set.docs.size(); ++k) {
      ASSERT_EQ(cursor.select(k), set.docs[k]) << k;
      // A single select starts again from the first block, so it is sampled at every 997th row
      // while the cursor covers all of them.
      if (k % 997 == 0) ASSERT_EQ(index->select(k), set.docs[k]) << k;
    }
  }
  // The sparse block of 5119 takes 10238 bytes; the dense block of 5120 takes 10240.
  EXPECT_EQ(testing::optional_index_payload(65536, every_nth(3, 12, 5119)).size(), 3 + 10238 + 4 + 2u);
  // Around the block data lie a 3-byte VInt for 65536, one 4-byte block meta and the 2-byte meta
  // count. A dense block has 65536 / 64 = 1024 entries of 10 bytes, which equals 5120 two-byte
  // documents, so both layouts cost the same at the threshold.
  EXPECT_EQ(testing::optional_index_payload(65536, every_nth(3, 12, 5120)).size(), 3 + 10240 + 4 + 2u);
}

TEST(ColumnIndex, FullAndOptionalConversions) {
  // A full index is given no document count of its own; the 9 values passed here become its 9
  // documents.
  Result<ColumnIndex> full = ColumnIndex::open(owned(testing::full_index()), 2, 9);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->kind(), ColumnIndexKind::Full);
  EXPECT_EQ(full->num_docs(), 9u);
  EXPECT_EQ(full->doc_range_to_rows(2, 5), (RowRange{2, 5}));
  std::vector<uint32_t> rows = {1, 4};
  full->rows_to_docs_in_place(0, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 4}));

  for (const DocSet& set : doc_sets()) {
    SCOPED_TRACE(set.name);
    // The value count has to equal the number of set documents, or opening fails with
    // kRowCountText.
    Result<ColumnIndex> index =
        ColumnIndex::open(owned(testing::optional_index(set.num_docs, set.docs)), 2, set.docs.size());
    ASSERT_TRUE(index.ok()) << index.error().debug();
    EXPECT_EQ(index->num_docs(), set.num_docs);
    // The middle third puts the bounds in different kinds of block. With 250000 documents s =
    // 83333 falls in the empty block 1 and e = 166666 in the sparse block 2, giving rows 6000 to
    // 9955.
    const uint32_t s = set.num_docs / 3, e = set.num_docs / 3 * 2;
    const RowRange range = index->doc_range_to_rows(s, e);
    const uint32_t a = std::lower_bound(set.docs.begin(), set.docs.end(), s) - set.docs.begin();
    const uint32_t b = std::lower_bound(set.docs.begin(), set.docs.end(), e) - set.docs.begin();
    EXPECT_EQ(range, (RowRange{a, b}));
    std::vector<uint32_t> some_rows;
    for (uint32_t row = a; row < b; row += 5) some_rows.push_back(row);
    std::vector<uint32_t> expected;
    for (uint32_t row : some_rows) expected.push_back(set.docs[row]);
    // The first argument is a document at or before the owner of the first row; s qualifies
    // because row a belongs to the first set document from s on.
    index->rows_to_docs_in_place(s, some_rows);
    EXPECT_EQ(some_rows, expected);
  }
  // A range without set documents gives an empty row range.
  Result<ColumnIndex> gap = ColumnIndex::open(owned(testing::optional_index(100, {10, 90})), 2, 2);
  ASSERT_TRUE(gap.ok());
  // Document 10 is the one set document before 20 and also before 80, so both bounds are row 1,
  // which belongs to document 90 outside the range.
  EXPECT_EQ(gap->doc_range_to_rows(20, 80), (RowRange{1, 1}));
}

// Documents with random numbers of values (zero included), converted both ways against the
// start offsets, in both layouts.
TEST(ColumnIndex, MultivaluedConversionsMatchBruteForce) {
  // The fixed seed gives the same counts and row samples on every run.
  std::mt19937 random(31);
  const uint32_t num_docs = 6000;
  std::vector<uint32_t> counts(num_docs);
  for (uint32_t& c : counts) c = random() % 4 == 0 ? 0 : random() % 3 + 1;
  // Pins document 7 to three rows for the check at the end of the loop.
  counts[7] = 3;
  // Version 1 keeps a start for every document, empty ones included; version 2 keeps starts just
  // for documents with values, next to the set of those documents. Counts 2, 0, 3 give {0, 2, 2,
  // 5} in version 1, and documents {0, 2} with starts {0, 2, 5} in version 2.
  std::vector<uint64_t> starts_v1 = {0};
  std::vector<uint32_t> row_doc;
  std::vector<uint32_t> docs_with_values;
  std::vector<uint64_t> starts_v2 = {0};
  for (uint32_t d = 0; d < num_docs; ++d) {
    starts_v1.push_back(starts_v1.back() + counts[d]);
    for (uint32_t i = 0; i < counts[d]; ++i) row_doc.push_back(d);
    if (counts[d] > 0) {
      docs_with_values.push_back(d);
      starts_v2.push_back(starts_v2.back() + counts[d]);
    }
  }
  const uint32_t num_rows = row_doc.size();
  const std::pair<uint32_t, Bytes> layouts[] = {
      {1, testing::multivalued_index_v1(starts_v1)},
      {2, testing::multivalued_index_v2(num_docs, docs_with_values, starts_v2)},
  };
  for (const auto& [version, bytes] : layouts) {
    SCOPED_TRACE(version);
    Result<ColumnIndex> index = ColumnIndex::open(owned(bytes), version, num_rows);
    ASSERT_TRUE(index.ok()) << index.error().debug();
    EXPECT_EQ(index->kind(), ColumnIndexKind::Multivalued);
    EXPECT_EQ(index->num_docs(), num_docs);
    for (uint32_t s = 0; s <= num_docs; s += 37) {
      // Covers an empty range, a single document, a longer range and everything to the end; s +
      // 500 can pass the last document, hence the clamp.
      for (uint32_t e : {s, s + 1, s + 500, num_docs}) {
        e = std::min(e, num_docs);
        const RowRange range = index->doc_range_to_rows(s, e);
        ASSERT_EQ(range, (RowRange{uint32_t(starts_v1[s]), uint32_t(starts_v1[e])})) << s << ".." << e;
        std::vector<uint32_t> rows;
        for (uint32_t row = range.start; row < range.end; ++row) {
          if (random() % 3 == 0) rows.push_back(row);
        }
        std::vector<uint32_t> expected;
        for (uint32_t row : rows) {
          // Several sampled rows of one document must come back as one entry. Rows ascend, so
          // comparing with the last entry is enough to drop repeats.
          if (expected.empty() || expected.back() != row_doc[row]) expected.push_back(row_doc[row]);
        }
        // The vector may shrink here, since it ends up holding distinct documents instead of rows.
        index->rows_to_docs_in_place(s, rows);
        ASSERT_EQ(rows, expected) << s << ".." << e;
      }
    }
    // Document 7 owns three rows; they come back as one document.
    std::vector<uint32_t> rows = {uint32_t(starts_v1[7]), uint32_t(starts_v1[7] + 1), uint32_t(starts_v1[7] + 2)};
    index->rows_to_docs_in_place(7, rows);
    EXPECT_EQ(rows, (std::vector<uint32_t>{7}));
  }
}

TEST(ColumnIndex, OpeningRefusesDamagedIndexes) {
  Bytes dense = testing::optional_index(65536, every_nth(0, 2, 6000));
  Bytes bad_rank = dense;
  bad_rank[1 + 3 + 8] ^= 1;  // rank of entry 0 (after code byte and 3-byte VInt)
  Bytes bad_bits = dense;
  // Sets document 65. Entry 1 still has its right rank of 32, so the mismatch shows at entry 2,
  // which stores 64 while the bits before it now count 65.
  bad_bits[1 + 3 + 10] ^= 2;  // a bit of entry 1 that the ranks do not count
  Bytes sparse = testing::optional_index(100, {10, 20, 30});
  Bytes unsorted = sparse;
  // After the code byte and a 1-byte VInt, the second two-byte document starts at index 4; the
  // list becomes 10, 5, 30.
  unsorted[1 + 1 + 2] = 5;  // second document 5 after 10
  Bytes two_blocks = testing::optional_index(140000, {1, 70000});
  Bytes swapped = two_blocks;  // metas block 0 and 1 swapped
  // The last 10 bytes are two 4-byte metas and the 2-byte meta count, so this exchanges the metas
  // and leaves the count alone.
  std::swap_ranges(swapped.end() - 10, swapped.end() - 6, swapped.end() - 6);
  const Bytes starts = testing::bitpacked_section({0, 2, 2, 5});
  Bytes v2_trailer_far = testing::multivalued_index_v2(3, {0, 2}, {0, 2, 5});
  // Raises the low byte of the four-byte length at the end to 240, more than the few bytes in
  // front of it.
  v2_trailer_far[v2_trailer_far.size() - 4] = 0xF0;
  // In the handwritten bytes a VInt ends at the byte with the high bit set, so 0x80 | 100 means
  // 100 documents. The sparse case then has one document (0x0A, 0x00), a meta for block 0 with 1
  // in its upper half, meaning two documents, and a meta count of 1: four bytes are needed and two
  // are there. The cut dense block loses the byte just before its meta, leaving 10239 of 10240.
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t version;
    uint32_t num_values;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"empty", {}, 2, 0, IoErrorKind::UnexpectedEof, kEmptyIndexText},
      {"code 3", {3}, 2, 0, IoErrorKind::InvalidData, kInvalidDataText},
      {"optional VInt unterminated", {1, 0x01, 0x00, 0x00}, 2, 0, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"optional shorter than its trailer", {1, 0x80}, 2, 0, IoErrorKind::InvalidData, kMidPastLenText},
      {"metas past the VInt", {1, 0x8A, 0x05, 0x00}, 2, 0, IoErrorKind::InvalidData, kMidPastLenText},
      {"v2 shorter than its trailer", {2, 0, 0, 0}, 2, 0, IoErrorKind::InvalidData, kMidPastLenText},
      {"v2 optional length past the trailer", v2_trailer_far, 2, 5, IoErrorKind::InvalidData, kMidPastLenText},
      {"v1 start column unreadable", {2, 9}, 1, 0, IoErrorKind::InvalidData, kCodecTypeText},
      // Damage the format leaves to the reader.
      {"dense rank wrong", bad_rank, 2, 6000, IoErrorKind::InvalidData, kDenseRanksText},
      {"dense bit uncounted", bad_bits, 2, 6000, IoErrorKind::InvalidData, kDenseRanksText},
      {"dense block cut", joined(Bytes(dense.begin(), dense.end() - 7), Bytes(dense.end() - 6, dense.end())), 2, 6000,
       IoErrorKind::InvalidData, kBlockDataText},
      {"sparse not ascending", unsorted, 2, 3, IoErrorKind::InvalidData, kSparseOrderText},
      {"sparse list past the data", {1, 0x80 | 100, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}, 2, 2,
       IoErrorKind::InvalidData, kBlockDataText},
      {"metas out of order", swapped, 2, 2, IoErrorKind::InvalidData, kBlockMetasOrderText},
      {"block past num_docs", testing::optional_index(65536, {70000}), 2, 1, IoErrorKind::InvalidData,
       kBlockMetasOrderText},
      {"document past num_docs", testing::optional_index(20, {30}), 2, 1, IoErrorKind::InvalidData,
       kDocPastEndText},
      {"optional rows differ from values", sparse, 2, 4, IoErrorKind::InvalidData, kRowCountText},
      {"v1 rows differ from values", joined({2}, starts), 1, 4, IoErrorKind::InvalidData, kRowCountText},
      {"v1 without starts", joined({2}, testing::bitpacked_section({})), 1, 0, IoErrorKind::InvalidData,
       kRowCountText},
      {"v2 starts differ from the set", testing::multivalued_index_v2(3, {0, 2}, {0, 2, 2, 5}), 2, 5,
       IoErrorKind::InvalidData, kRowCountText},
  };
  for (const auto& c : cases) {
    Result<ColumnIndex> index = ColumnIndex::open(owned(c.bytes), c.version, c.num_values);
    ASSERT_FALSE(index.ok()) << c.name;
    EXPECT_EQ(index.error().io_error()->kind(), c.kind) << c.name;
    // Comparing the exact text shows which check refused the bytes, so a case caught by a
    // different check fails too.
    EXPECT_EQ(index.error().io_error()->message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace trovex::columnar
