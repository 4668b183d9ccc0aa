// Fuzzy term expansion: the DFA-driven FST stream walks only the branches that can still match,
// so it should beat computing the edit distance to every term by a wide margin. Both run here on
// the same dictionary; BM_FuzzyStream reports "vs_scan", the brute-force time over its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "trovex-fst/fst_builder.h"
#include "trovex-fst/fst_stream.h"
#include "trovex-fst/levenshtein_builder.h"

namespace {

using namespace trovex::fst;

// Builds one dictionary of random words, holds it both as a sorted list and as an FST, and counts
// the words within an edit distance of five fixed queries in two ways. The stream builds a DFA for
// the query and walks the FST with it, while the scan fills a distance matrix for every word. The
// dictionary is created on first use and shared by later runs, so callers fetch it before starting
// a clock.
constexpr size_t kTerms = 200000;
const char* const kQueries[] = {"sermon", "grace", "worship", "halleluja", "faith"};

struct Corpus {
  std::vector<std::string> words;
  std::shared_ptr<const Fst> fst;
};

const Corpus& corpus() {
  static const Corpus built = [] {
    Corpus c;
    std::mt19937 rng(42);
    static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
    // The set drops duplicates and keeps the words in byte order, the order in which an FST
    // builder takes its keys. Starting from the queries gives each one at least an exact match.
    std::set<std::string> words(std::begin(kQueries), std::end(kQueries));
    while (words.size() < kTerms) {
      std::string w(3 + rng() % 9, 'a');
      // Taking the smaller of two draws favours the front of kLetters: index 0 comes up with
      // chance 51/676, about 7.5%, and index 25 with 1/676.
      for (char& ch : w) ch = kLetters[std::min<unsigned>(rng() % 26, rng() % 26)];
      words.insert(w);
    }
    c.words.assign(words.begin(), words.end());
    FstBuilder builder;
    uint64_t ordinal = 0;
    for (const std::string& w : c.words) (void)builder.insert({reinterpret_cast<const uint8_t*>(w.data()), w.size()}, ordinal++);
    c.fst = std::make_shared<const Fst>(Fst::open(std::move(builder).finish().value()).value());
    return c;
  }();
  return built;
}

// Edit distance in bytes, where inserting, deleting, replacing or swapping two neighbours costs 1.
// d[i][j] is the cost of turning the first i bytes of a into the first j of b, so row and column 0
// hold plain lengths. A swapped pair is not edited again: "ca" to "abc" costs 3.
uint32_t restricted_distance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<uint32_t>> d(n + 1, std::vector<uint32_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      // The swap case reads two rows and columns back, hence i > 1 and j > 1. For "ab" and "ba"
      // the three basic edits give 2, and this lowers it to d[0][0] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

size_t scan_matches(const Corpus& c, const std::string& query, uint32_t distance) {
  size_t matches = 0;
  for (const std::string& w : c.words) matches += restricted_distance(query, w) <= distance;
  return matches;
}

size_t stream_matches(const Corpus& c, const std::string& query, uint8_t distance) {
  // The DFA is built on every call, so the time of BM_FuzzyStream includes its construction as
  // well as the walk.
  const LevenshteinDfa dfa = levenshtein_builder_new(distance, true).build_dfa(query);
  auto stream = FstStreamBuilder<LevenshteinDfa>(*c.fst, dfa).into_stream();
  size_t matches = 0;
  while (true) {
    auto item = stream->next();
    if (!item.ok() || !item->has_value()) break;
    ++matches;
  }
  return matches;
}

void BM_BuildDfa(benchmark::State& state) {
  const auto builder = levenshtein_builder_new(static_cast<uint8_t>(state.range(0)), true);
  size_t i = 0;
  for (auto _ : state) {
    auto dfa = builder.build_dfa(kQueries[i++ % std::size(kQueries)]);
    benchmark::DoNotOptimize(dfa);
  }
}
BENCHMARK(BM_BuildDfa)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_FuzzyStream(benchmark::State& state) {
  // Fetched before either clock starts, or the first run would charge the building of the
  // dictionary to the scan.
  const Corpus& c = corpus();
  const auto distance = static_cast<uint8_t>(state.range(0));
  // The anchor, once per query: every term's distance computed directly.
  const auto scan_start = std::chrono::steady_clock::now();
  for (const char* q : kQueries) benchmark::DoNotOptimize(scan_matches(c, q, distance));
  const double scan_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - scan_start).count();

  size_t i = 0, rounds = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(stream_matches(c, kQueries[i++ % std::size(kQueries)], distance));
    ++rounds;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double scan_per_query = scan_seconds / std::size(kQueries);
  // Above 1 the stream is faster. With 20 ms per scanned query and 100 rounds in 0.2 s, this is
  // 0.020 / 0.002 = 10. The guard avoids dividing by zero.
  state.counters["vs_scan"] = rounds > 0 && seconds > 0 ? scan_per_query / (seconds / rounds) : 0;
}
BENCHMARK(BM_FuzzyStream)->DenseRange(1, 2)->Unit(benchmark::kMillisecond);

}  // namespace
