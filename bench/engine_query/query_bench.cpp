// Term query speed. The synthetic library (16 segments, 357,555 documents) is written once; the
// common body word "lord" (every third document) is searched for its top 50 and its count, the way
// the library search runs it, and for its top 50 alone through the block-max pruning loop. The
// anchor is a plain scan of the same postings in the same process: every document decoded,
// alive-tested and scored with the same model, the best 50 kept with nth_element. Each of our
// benchmarks reports its time as a ratio to the anchor's ("vs_scan"); the weight's bare scoring
// loop is measured too, so the collector's share of the search shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "trovex/query/query_test_fixture.h"
#include "trovex/query/term_query.h"
#include "trovex/reader/searcher.h"
#include "trovex/testing/segment_writer.h"

namespace {

using namespace trovex;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kLimit = 50;

struct Library {
  testing::IndexFixture fixture;
  std::optional<Searcher> searcher;
  TermQuery query{term_from_field_text(Field(2), "lord"), RecordLevel::WithFreqs};
};

const Library& library() {
  static Library* lib = [] {
    auto* l = new Library;
    testing::add_synthetic_library(l->fixture);
    l->fixture.write();
    l->searcher.emplace(testing::open_fixture_searcher(l->fixture).value());
    return l;
  }();
  return *lib;
}

// The anchor: every posting scored, deleted ones skipped, best 50 by nth_element; answers the count.
uint64_t plain_scan(const Library& lib, const TermQueryWeight& weight, std::vector<std::pair<Score, DocId>>& best) {
  uint64_t count = 0;
  for (const SegmentReader& reader : lib.searcher->segment_readers()) {
    TermQueryScorer scorer = weight.term_scorer(reader, 1.0f).value();
    best.clear();
    const auto& alive = reader.alive_bitset();
    for (DocId doc = scorer.doc(); doc != END_OF_DOCS; doc = scorer.advance()) {
      if (alive && !alive->is_alive(doc)) continue;
      ++count;
      best.emplace_back(scorer.score(), doc);
    }
    const size_t keep = std::min<size_t>(kLimit, best.size());
    std::nth_element(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(keep), best.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    benchmark::DoNotOptimize(best.data());
  }
  return count;
}

double anchor_seconds_per_pass(const Library& lib, const TermQueryWeight& weight) {
  std::vector<std::pair<Score, DocId>> best;
  double fastest = 1e9;
  for (int pass = 0; pass < 10; ++pass) {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(plain_scan(lib, weight, best));
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return fastest;
}

std::unique_ptr<TermQueryWeight> scoring_weight(const Library& lib) {
  return lib.query.term_weight(ScoringMode::enabled(*lib.searcher)).value();
}

void report(benchmark::State& state, const Library& lib, double our_seconds) {
  const auto weight = scoring_weight(lib);
  state.counters["vs_scan"] = our_seconds / static_cast<double>(state.iterations()) / anchor_seconds_per_pass(lib, *weight);
}

void BM_CommonTermTop50AndCount(benchmark::State& state) {
  const Library& lib = library();
  const TopScoreCollector top = top_score_collector_new(kLimit);
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    auto result = lib.searcher->search_top_and_count(lib.query, top);
    benchmark::DoNotOptimize(result);
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
    if (!result.ok() || result->hits.size() != kLimit) state.SkipWithError("search failed");
  }
  report(state, lib, seconds);
}
BENCHMARK(BM_CommonTermTop50AndCount)->Unit(benchmark::kMillisecond);

// The weight's own scoring loop with a callback that only counts: the part of the search above
// that is the term query's, without the collector.
void BM_CommonTermForEachCounting(benchmark::State& state) {
  const Library& lib = library();
  const auto weight = scoring_weight(lib);
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    uint64_t count = 0;
    for (const SegmentReader& reader : lib.searcher->segment_readers()) {
      const auto& alive = reader.alive_bitset();
      const Status status = weight->for_each(reader, [&](DocId doc, Score score) {
        if (alive && !alive->is_alive(doc)) return;
        ++count;
        benchmark::DoNotOptimize(score);
      });
      if (!status.ok()) state.SkipWithError("for_each failed");
    }
    benchmark::DoNotOptimize(count);
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  report(state, lib, seconds);
}
BENCHMARK(BM_CommonTermForEachCounting)->Unit(benchmark::kMillisecond);

// Top 50 alone: the threshold the 50th best so far, so hopeless blocks are skipped undecoded.
void BM_CommonTermTop50Pruned(benchmark::State& state) {
  const Library& lib = library();
  const auto weight = scoring_weight(lib);
  std::vector<Score> kept;
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    for (const SegmentReader& reader : lib.searcher->segment_readers()) {
      kept.clear();
      const auto& alive = reader.alive_bitset();
      Score threshold = 0.0f;
      const Status status = weight->for_each_above_threshold(0.0f, reader, [&](DocId doc, Score score) {
        if (alive && !alive->is_alive(doc)) return threshold;
        kept.push_back(score);
        if (kept.size() >= 2 * kLimit) {
          std::nth_element(kept.begin(), kept.begin() + kLimit - 1, kept.end(), std::greater<>());
          kept.resize(kLimit);
          threshold = kept[kLimit - 1];
        }
        return threshold;
      });
      if (!status.ok()) state.SkipWithError("pruning failed");
    }
    benchmark::DoNotOptimize(kept.data());
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  report(state, lib, seconds);
}
BENCHMARK(BM_CommonTermTop50Pruned)->Unit(benchmark::kMillisecond);

// The anchor on its own.
void BM_PlainScanSamePostings(benchmark::State& state) {
  const Library& lib = library();
  const auto weight = scoring_weight(lib);
  std::vector<std::pair<Score, DocId>> best;
  for (auto _ : state) benchmark::DoNotOptimize(plain_scan(lib, *weight, best));
}
BENCHMARK(BM_PlainScanSamePostings)->Unit(benchmark::kMillisecond);

}  // namespace

