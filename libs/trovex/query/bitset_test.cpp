/*
 * Checks an iterator over a bit set, and a scorer wrapped around it, against a shared iterator
 * contract and against exact results of seeks, counts and batch fills. The sets are built from a
 * member list and an exclusive upper limit, with many members placed next to multiples of 64. A
 * seek, a count or a fill changes or reads the position left by the call before it, so the order
 * of the expectations within a test matters.
 */
#include "trovex/query/bitset.h"

#include <gtest/gtest.h>

#include <vector>

#include "trovex/query/uniform_scorer.h"
#include "trovex/testing/doc_iterator_contract.h"

namespace trovex {
namespace {

// max_value is one past the greatest doc the set must hold: a set ending in 200 is built with 201.
BitSet set_of(uint32_t max_value, const std::vector<DocId>& members) {
  BitSet set = bitset_with_max_value(max_value);
  for (DocId d : members) set.insert(d);
  return set;
}

// Half-open: range(0, 64) gives the 64 docs 0 to 63, and from >= to gives none.
std::vector<DocId> range(DocId from, DocId to) {
  std::vector<DocId> docs;
  for (DocId d = from; d < to; ++d) docs.push_back(d);
  return docs;
}

TEST(BitsetDocIterator, KeepsTheIteratorContract) {
  struct Case {
    const char* name;
    uint32_t max_value;
    std::vector<DocId> members;
  };
  const std::vector<Case> cases{
      {"no members", 300, {}},
      {"max_value 0", 0, {}},
      {"only doc 0", 1, {0}},
      {"3, 64, 200", 201, {3, 64, 200}},
      {"word edges", 300, {63, 64, 127, 128, 191, 255, 256, 299}},
      {"exactly 64", 64, range(0, 64)},
      {"65 members", 130, range(0, 65)},
      {"dense 200", 200, range(0, 200)},
      {"partial last word", 70, {1, 69}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda builds a new set and iterator on each call, so no walk starts from a position
    // another one left.
    testing::expect_doc_iterator_contract(
        [&] { return std::make_unique<BitsetDocIterator>(set_of(c.max_value, c.members)); }, c.members, c.max_value);
  }
}

TEST(BitsetDocIterator, SeeksForwardOnlyAndEndsAtMaxValue) {
  BitsetDocIterator it(set_of(256, {3, 64, 200}));
  EXPECT_EQ(it.seek(10), 64u);
  // The target 5 lies behind the current doc 64, so the iterator stays there and does not go back
  // to look.
  EXPECT_EQ(it.seek(5), 64u);
  EXPECT_EQ(it.seek(65), 200u);
  // 201 is still below the limit of 256; the end comes from having no member left.
  EXPECT_EQ(it.seek(201), END_OF_DOCS);

  BitsetDocIterator at_limit(set_of(201, {3, 64, 200}));
  EXPECT_EQ(at_limit.seek(201), END_OF_DOCS) << "a target equal to max_value ends the walk";

  // Once ended by a seek past max_value, a seek to a member of a later word keeps the end.
  BitsetDocIterator ended(set_of(256, {3, 64, 200}));
  EXPECT_EQ(ended.seek(256), END_OF_DOCS);
  EXPECT_EQ(ended.seek(100), END_OF_DOCS);
  EXPECT_EQ(ended.advance(), END_OF_DOCS);
}

TEST(BitsetDocIterator, ReportsMemberCountAndAliveCount) {
  BitsetDocIterator it(set_of(201, {3, 64, 200}));
  EXPECT_EQ(it.estimated_len(), 3u);
  std::vector<DocId> alive;
  for (DocId d = 0; d < 201; ++d) {
    if (d != 64) alive.push_back(d);
  }
  // The alive set leaves out doc 64, so 2 of the 3 members count. The estimate below ignores
  // deletions and stays 3.
  EXPECT_EQ(it.count(testing::alive_set_of(201, alive)), 2u);
  EXPECT_EQ(it.estimated_len(), 3u);

  BitsetDocIterator all(set_of(201, {3, 64, 200}));
  EXPECT_EQ(all.count_all(), 3u);
}

TEST(BitsetDocIterator, FillsBatchesOfSixtyFour) {
  DocBatch batch{};
  BitsetDocIterator exactly(set_of(64, range(0, 64)));
  EXPECT_EQ(exactly.fill_batch(batch), 64u);
  // The fill that takes the 64th member also moves to the end, so the next fill answers 0.
  EXPECT_EQ(exactly.doc(), END_OF_DOCS);
  EXPECT_EQ(exactly.fill_batch(batch), 0u);

  BitsetDocIterator one_more(set_of(65, range(0, 65)));
  EXPECT_EQ(one_more.fill_batch(batch), 64u);
  EXPECT_EQ(one_more.fill_batch(batch), 1u);
  // The 65th member is doc 64, written at the front of the reused batch.
  EXPECT_EQ(batch[0], 64u);
}

TEST(UniformScorer, PassesTheIteratorThroughWithOneScore) {
  const std::vector<DocId> members{3, 64, 200};
  testing::expect_doc_iterator_contract(
      [&] { return make_uniform_scorer(BitsetDocIterator(set_of(201, members)), 2.5f); }, members, 201);
  auto scorer = make_uniform_scorer(BitsetDocIterator(set_of(201, members)), 2.5f);
  EXPECT_EQ(scorer->estimated_len(), 3u);
  for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) EXPECT_EQ(scorer->score(), 2.5f);
}

}  // namespace
}  // namespace trovex
