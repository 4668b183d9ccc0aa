// Term lookups and ordered streams over a dictionary of 500,000 word-like terms built once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "trovex-fst/fst_stream.h"
#include "trovex/termdict/term_dictionary.h"

namespace {

constexpr size_t kTerms = 500000;

struct Corpus {
  // Shuffled once the dictionary is built, so the order here is not dictionary order.
  std::vector<std::vector<uint8_t>> keys;
  std::vector<std::vector<uint8_t>> misses;
  trovex::TermDictionary dictionary = trovex::term_dictionary_empty();
};

// Words have 3 to 11 letters. Taking the smaller of two draws favours the front of kLetters: 'e'
// comes up with chance 51/676, 'z' with 1/676.
std::vector<uint8_t> random_word(std::mt19937& rng) {
  static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
  std::vector<uint8_t> word(3 + rng() % 9);
  // Skewed letters give shared prefixes and suffixes, as real vocabularies have.
  for (auto& b : word) b = static_cast<uint8_t>(kLetters[std::min<unsigned>(rng() % 26, rng() % 26)]);
  return word;
}

const Corpus& corpus() {
  static const Corpus built = [] {
    Corpus c;
    std::mt19937 rng(42);
    // The set drops repeated words, so the loop ends at exactly kTerms distinct ones, and it
    // iterates in ascending byte order, the order in which an FST is built.
    std::set<std::vector<uint8_t>> words;
    while (words.size() < kTerms) words.insert(random_word(rng));
    c.keys.assign(words.begin(), words.end());
    // Misses have the same shape as the keys, so they can share prefixes with real terms. They may
    // repeat among themselves.
    while (c.misses.size() < 10000) {
      std::vector<uint8_t> w = random_word(rng);
      if (!words.count(w)) c.misses.push_back(std::move(w));
    }
    trovex::TermDictionaryBuilder builder;
    uint64_t offset = 0;
    // Each term gets the next 9 bytes of its first range: the first term 0 to 9, the second 9 to
    // 18.
    for (const auto& k : c.keys) {
      (void)builder.insert(k, {1, {offset, offset + 9}, {offset, offset + 4}});
      offset += 9;
    }
    std::vector<uint8_t> bytes = std::move(builder).finish();
    c.dictionary = trovex::open_fst_term_dictionary(trovex::FileSlice(trovex::OwnedBytes::from_vector(bytes))).value();
    // Shuffling must wait until the builder has taken the keys in order; it keeps the lookups from
    // walking neighbouring terms.
    std::shuffle(c.keys.begin(), c.keys.end(), rng);
    return c;
  }();
  return built;
}

void BM_LookupHit(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t i = 0;
  for (auto _ : state) {
    auto info = c.dictionary.get(c.keys[i++ % c.keys.size()]);
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupHit);

void BM_LookupMiss(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t i = 0;
  for (auto _ : state) {
    auto ord = c.dictionary.term_ord(c.misses[i++ % c.misses.size()]);
    benchmark::DoNotOptimize(ord);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMiss);

void BM_StreamAllKeys(benchmark::State& state) {
  const Corpus& c = corpus();
  trovex::fst::MatchAll all;
  // Counts keys over every pass, so the reported rate is per key streamed.
  uint64_t keys = 0;
  for (auto _ : state) {
    auto stream = trovex::fst::FstStreamBuilder<trovex::fst::MatchAll>(c.dictionary.fst(), all).into_stream();
    while (true) {
      auto item = stream->next();
      if (!item.ok() || !item->has_value()) break;
      ++keys;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(keys));
}
BENCHMARK(BM_StreamAllKeys)->Unit(benchmark::kMillisecond);

}  // namespace
