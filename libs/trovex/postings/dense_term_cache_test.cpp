/*
 * Checks the bit search at word borders, then the cache's promises: one build per key, even with
 * eight threads asking, refusals that last, and a full cache that still serves what it holds.
 */
#include "trovex/postings/dense_term_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace trovex {
namespace {

// Rounds the bit count up to whole words, so 201 documents take (201 + 63) / 64 = 4. The documents
// must be distinct, as doc_freq is the list's length, and below max_doc.
DenseTerm term_of(std::vector<DocId> docs, DocId max_doc) {
  DenseTerm term;
  term.words.assign((max_doc + 63) / 64, 0);
  for (DocId d : docs) term.words[d >> 6] |= uint64_t{1} << (d & 63);
  term.doc_freq = static_cast<uint32_t>(docs.size());
  return term;
}

TEST(DenseTerm, NextFromCrossesWordsAndEnds) {
  // Document 200 is bit 8 of word 3. From 65 the search masks off bit 0 of word 1, passes the
  // empty word 2 and stops there; from 201 the mask leaves nothing in the last word.
  const DenseTerm term = term_of({0, 63, 64, 200}, 201);
  const std::pair<DocId, DocId> cases[] = {{0, 0}, {1, 63}, {63, 63}, {64, 64}, {65, 200}, {200, 200}, {201, END_OF_DOCS},
                                           {END_OF_DOCS, END_OF_DOCS}};
  for (const auto& [target, expected] : cases) EXPECT_EQ(term.next_from(target), expected) << target;
  EXPECT_EQ(term_of({}, 100).next_from(0), END_OF_DOCS);
  EXPECT_TRUE(term.contains(63));
  EXPECT_FALSE(term.contains(62));
}

TEST(DenseTermCache, BuildsEachKeyOnceAndRemembersRefusals) {
  DenseTermCache cache;
  int builds = 0;
  const auto dense = [&]() -> std::optional<DenseTerm> {
    ++builds;
    return term_of({1, 2}, 10);
  };
  const auto refused = [&]() -> std::optional<DenseTerm> {
    ++builds;
    return std::nullopt;
  };
  const auto first = cache.get_or_build("a", dense);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.get_or_build("a", dense), first);
  EXPECT_EQ(cache.get_or_build("b", refused), nullptr);
  EXPECT_EQ(cache.get_or_build("b", dense), nullptr);  // the refusal stands
  // One build for each key: the repeated calls add none.
  EXPECT_EQ(builds, 2);
}

TEST(DenseTermCache, KeepsAtMostItsBudgetOfTerms) {
  DenseTermCache cache;
  const auto dense = []() -> std::optional<DenseTerm> { return term_of({0}, 64); };
  for (size_t i = 0; i < DenseTermCache::kMaxTerms; ++i) {
    EXPECT_NE(cache.get_or_build("t" + std::to_string(i), dense), nullptr) << i;
  }
  // The budget is spent, so this key is turned away before its build runs.
  EXPECT_EQ(cache.get_or_build("one more", dense), nullptr);
  EXPECT_NE(cache.get_or_build("t0", dense), nullptr);  // the kept ones stay
}

TEST(DenseTermCache, ConcurrentRequestsShareOneBuild) {
  DenseTermCache cache;
  std::atomic<int> builds = 0;
  std::vector<std::shared_ptr<const DenseTerm>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      got[i] = cache.get_or_build("k", [&]() -> std::optional<DenseTerm> {
        ++builds;
        return term_of({5}, 64);
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
}  // namespace trovex
