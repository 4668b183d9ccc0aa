// Top-10 of a disjunction of 2 to 5 terms over a Zipf-distributed field of 1,000,000 documents.
// The anchor scores every document of the union (buffered union, threshold loop); block-max WAND
// runs beside it in the same process, and each WAND row prints its time against the anchor's
// (vs_exhaustive, below 1 is faster) and how many postings blocks it never decoded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "trovex/query/block_wand.h"
#include "trovex/query/buffered_union.h"
#include "trovex/query/testing/zipf_terms.h"

namespace {

using namespace trovex;
using Clock = std::chrono::steady_clock;

constexpr size_t kTopK = 10;

const testing::ZipfTerms& field() {
  static const testing::ZipfTerms terms(5, 1000000, 0.2, 5);
  return terms;
}

std::vector<std::unique_ptr<TermQueryScorer>> first_terms(int64_t n) {
  std::vector<std::unique_ptr<TermQueryScorer>> scorers;
  for (uint32_t t = 0; t < n; ++t) scorers.push_back(field().scorer(t));
  return scorers;
}

// The k best scores as a min-heap; answers the bar a collector would: the k-th score once full.
class TopScores {
 public:
  Score offer(Score score) {
    heap_.push(score);
    if (heap_.size() > kTopK) heap_.pop();
    return heap_.size() == kTopK ? heap_.top() : -std::numeric_limits<Score>::infinity();
  }
  Score kth() const { return heap_.empty() ? 0.0f : heap_.top(); }

 private:
  std::priority_queue<Score, std::vector<Score>, std::greater<Score>> heap_;
};

Score exhaustive_top(int64_t n) {
  TopScores top;
  BufferedUnion<TermQueryScorer, SumAccumulator> all(first_terms(n), make_sum_accumulator);
  Score threshold = -std::numeric_limits<Score>::infinity();
  for (DocId d = all.doc(); d != END_OF_DOCS; d = all.advance()) {
    const Score s = all.score();
    if (s > threshold) threshold = top.offer(s);
  }
  return top.kth();
}

Score wand_top(int64_t n) {
  TopScores top;
  const Status walked =
      block_wand_union(first_terms(n), -std::numeric_limits<Score>::infinity(), [&](DocId, Score s) { return top.offer(s); });
  return walked.ok() ? top.kth() : std::numeric_limits<Score>::quiet_NaN();
}

// A term scorer that counts the blocks its postings decode (each block entered by advance or seek).
class CountingScorer {
 public:
  CountingScorer(std::unique_ptr<TermQueryScorer> inner, uint64_t* decoded) : inner_(std::move(inner)), decoded_(decoded) {
    note();
  }
  DocId doc() const { return inner_->doc(); }
  DocId advance() {
    inner_->advance();
    note();
    return doc();
  }
  DocId seek(DocId target) {
    inner_->seek(target);
    note();
    return doc();
  }
  Score score() { return inner_->score(); }
  void skip_blocks_to(DocId target) { inner_->skip_blocks_to(target); }
  DocId last_doc_in_block() const { return inner_->last_doc_in_block(); }
  Score block_max_score() { return inner_->block_max_score(); }
  const Status& status() const { return inner_->status(); }
  const TermQueryScorer& inner() const { return *inner_; }

 private:
  void note() {
    if (doc() == END_OF_DOCS) return;
    const DocId last = inner_->last_doc_in_block();
    if (!counted_ || last != decoded_last_) ++*decoded_;
    counted_ = true;
    decoded_last_ = last;
  }
  std::unique_ptr<TermQueryScorer> inner_;
  uint64_t* decoded_;
  bool counted_ = false;
  DocId decoded_last_ = 0;
};

Score wand_term_max_score(const CountingScorer& s) { return s.inner().model().upper_bound(); }

double seconds_per_pass(const std::function<Score()>& pass) {
  double best = 1e9;
  for (int i = 0; i < 10; ++i) {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(pass());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return best;
}

void BM_DisjunctionExhaustive(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(exhaustive_top(state.range(0)));
}
BENCHMARK(BM_DisjunctionExhaustive)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);

void BM_DisjunctionBlockWand(benchmark::State& state) {
  const int64_t n = state.range(0);
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(wand_top(n));
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  // Three or more scores may be added in another order: the k-th best agrees within an ulp.
  const Score wand_kth = wand_top(n);
  const Score exhaustive_kth = exhaustive_top(n);
  if (wand_kth != exhaustive_kth && std::nextafter(wand_kth, exhaustive_kth) != exhaustive_kth) {
    state.SkipWithError("WAND and the exhaustive union disagree");
  }
  state.counters["vs_exhaustive"] =
      seconds / static_cast<double>(state.iterations()) / seconds_per_pass([n] { return exhaustive_top(n); });

  uint64_t decoded = 0;
  uint64_t total = 0;
  std::vector<std::unique_ptr<CountingScorer>> counting;
  for (uint32_t t = 0; t < n; ++t) {
    total += (field().doc_count(t) + 127) / 128;
    counting.push_back(std::make_unique<CountingScorer>(field().scorer(t), &decoded));
  }
  TopScores top;
  if (!block_wand_union(std::move(counting), -std::numeric_limits<Score>::infinity(),
                        [&](DocId, Score s) { return top.offer(s); })
           .ok()) {
    state.SkipWithError("the block-counting walk failed");
  }
  state.counters["blocks_total"] = static_cast<double>(total);
  state.counters["blocks_skipped"] = static_cast<double>(total - std::min(total, decoded));
}
BENCHMARK(BM_DisjunctionBlockWand)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);

}  // namespace
