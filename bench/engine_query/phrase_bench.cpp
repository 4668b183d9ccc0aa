// Phrase query speed: phrases of common words at slop 0, 5 and 10 over one segment of 20,000
// documents of 30 words each, drawn with a skewed distribution from a 40-word vocabulary so the
// phrase words occur in nearly every document, several times. Each run scores every match
// (BM25 over the phrase count) and, separately, counts them with scoring disabled.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "trovex/query/phrase_query.h"
#include "trovex/query/query_test_fixture.h"
#include "trovex/reader/searcher.h"
#include "trovex/testing/segment_writer.h"

namespace {

using namespace trovex;

// Generates a one-segment index from a fixed seed, then runs phrase queries over it at several
// slops. The scored runs prepare a weight once and feed each match to a callback, while the
// counting run asks the query itself for a total. All of them share one corpus, built on first use
// and kept until the process ends. Each reports the matches of a single pass, so the scored and
// counted three-word rows can be checked against each other.
constexpr uint32_t kDocs = 20000;
constexpr uint32_t kWordsPerDoc = 30;

struct Corpus {
  testing::IndexFixture fixture;
  std::optional<Searcher> searcher;
};

const Corpus& corpus() {
  // Only the pointer is static, so the fixture and searcher are not destroyed at exit. They live
  // together because the searcher is opened on the index the fixture wrote.
  static Corpus* c = [] {
    auto* out = new Corpus;
    out->fixture.schema_json("[" + testing::text_field_json("body") + "]");
    testing::WholeSegment segment("000000000000000000000000000000f0", kDocs);
    const std::vector<std::string> common = {"the", "lord", "of", "and", "grace", "in", "god", "is"};
    std::mt19937 rng(7);
    // The nine weights add up to 100, so they read as percentages: "the" fills about 9 of a
    // document's 30 words and "lord" about 6. The ninth outcome, 2%, stands for the rare words.
    std::discrete_distribution<int> pick({30, 20, 15, 10, 8, 6, 5, 4, 2});
    for (uint32_t doc = 0; doc < kDocs; ++doc) {
      std::string text;
      for (uint32_t w = 0; w < kWordsPerDoc; ++w) {
        const int k = pick(rng);
        if (!text.empty()) text += ' ';
        // Outcomes 0 to 7 index the common words; 8 would be past the end and becomes one of 32
        // numbered rare words instead.
        text += k < 8 ? common[k] : "rare" + std::to_string(rng() % 32);
      }
      segment.add_text(0, doc, text);
    }
    out->fixture.add_segment(segment.build());
    out->fixture.write();
    // The index must be built and written before a searcher can be opened on it, which is why the
    // member is optional and filled last.
    out->searcher.emplace(testing::open_fixture_searcher(out->fixture).value());
    return out;
  }();
  return *c;
}

PhraseQuery phrase(std::initializer_list<const char*> words, uint32_t slop) {
  std::vector<PhraseTerm> terms;
  uint64_t offset = 0;
  // Terms get consecutive offsets, so {"the", "lord", "of"} becomes positions 0, 1 and 2. Braced
  // initialisation evaluates left to right, so offset++ is settled before the term is made.
  for (const char* word : words) terms.push_back({offset++, term_from_field_text(Field(0), word)});
  return phrase_query_new(std::move(terms), slop).value();
}

void run_scored(benchmark::State& state, const PhraseQuery& query) {
  const Corpus& c = corpus();
  auto weight = query.weight(ScoringMode::enabled(*c.searcher)).value();
  uint64_t matches = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter holds one pass's matches and does not grow with the
    // number of iterations.
    matches = 0;
    float total = 0.0f;
    for (const SegmentReader& reader : c.searcher->segment_readers()) {
      const Status status = weight->for_each(reader, [&](DocId, Score score) {
        ++matches;
        total += score;
      });
      if (!status.ok()) state.SkipWithError(status.error().debug().c_str());
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_PhraseScoredTwoWords(benchmark::State& state) {
  run_scored(state, phrase({"the", "lord"}, static_cast<uint32_t>(state.range(0))));
}
BENCHMARK(BM_PhraseScoredTwoWords)->Arg(0)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_PhraseScoredThreeWords(benchmark::State& state) {
  run_scored(state, phrase({"the", "lord", "of"}, static_cast<uint32_t>(state.range(0))));
}
BENCHMARK(BM_PhraseScoredThreeWords)->Arg(0)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_PhraseCountThreeWords(benchmark::State& state) {
  const Corpus& c = corpus();
  const PhraseQuery query = phrase({"the", "lord", "of"}, static_cast<uint32_t>(state.range(0)));
  uint64_t count = 0;
  for (auto _ : state) {
    // Called on the query within the loop, so any preparation count() does is timed, unlike the
    // weight in run_scored.
    count = query.count(*c.searcher).value();
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_PhraseCountThreeWords)->Arg(0)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
