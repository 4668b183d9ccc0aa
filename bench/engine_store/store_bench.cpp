// Document store throughput over 10,000 sermon-like documents in LZ4 blocks of 40 documents.
// Cold: a fresh reader (empty cache) reads every document in order, so each block is decompressed
// once. Warm: every block is already cached. The anchor decompresses the same blocks with bare
// LZ4_decompress_safe; both store benchmarks report `vs_lz4`, their time per pass over the
// anchor's time per pass measured in the same run (1.0 = as fast as decompression alone).
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "trovex/store/doc_store_reader.h"
#include "trovex/testing/store_writer.h"

namespace {

using namespace trovex;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDocuments = 10000;

struct Corpus {
  testing::WrittenStore store;
  FileSlice body = FileSlice::empty();

  Corpus() {
    static const char* const kWords[] = {"grace", "faith", "the", "and", "of", "hope", "light", "word", "love",
                                         "peace", "in", "shepherd", "psalm", "mercy", "a", "to", "kingdom", "joy"};
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> documents;
    for (uint32_t i = 0; i < kDocuments; ++i) {
      std::string text;
      const int words = 40 + static_cast<int>(rng() % 60);
      for (int w = 0; w < words; ++w) text += std::string(kWords[rng() % std::size(kWords)]) + " ";
      documents.push_back(testing::text_document({{0, "Sermon " + std::to_string(i)}, {1, "2024-05-0" + std::to_string(i % 9 + 1)}, {2, text}}));
    }
    testing::StoreWriterOptions options;
    options.docs_per_block = 40;
    options.checkpoints_per_skip_block = 8;
    options.skip_layers = 2;
    store = testing::write_store(documents, options);
    body = FileSlice(OwnedBytes::from_vector(store.body));
  }
};

const Corpus& corpus() {
  static const Corpus instance;
  return instance;
}

// Decompresses every block of the store once; answers a checksum so nothing is optimised away.
uint64_t decompress_all_blocks(const Corpus& c, std::vector<char>& out) {
  uint64_t sum = 0;
  for (const auto& [start, end] : c.store.block_ranges) {
    const uint8_t* block = c.store.body.data() + start;
    const uint32_t size = uint32_t{block[0]} | uint32_t{block[1]} << 8 | uint32_t{block[2]} << 16 | uint32_t{block[3]} << 24;
    out.resize(std::max<size_t>(out.size(), size));
    sum += LZ4_decompress_safe(reinterpret_cast<const char*>(block + 4), out.data(), static_cast<int>(end - start - 4),
                               static_cast<int>(size));
  }
  return sum;
}

// The anchor's best time per pass over a few passes, in seconds.
double anchor_seconds_per_pass() {
  std::vector<char> out;
  double best = 1e9;
  for (int pass = 0; pass < 20; ++pass) {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(decompress_all_blocks(corpus(), out));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return best;
}

uint64_t read_all_documents(const DocStoreReader& store) {
  uint64_t entries = 0;
  for (uint32_t doc = 0; doc < kDocuments; ++doc) entries += store.get(doc).value().entries.size();
  return entries;
}

void report(benchmark::State& state, double our_seconds) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocuments);
  state.counters["vs_lz4"] = our_seconds / static_cast<double>(state.iterations()) / anchor_seconds_per_pass();
}

void BM_StoreDocumentsCold(benchmark::State& state) {
  const Corpus& c = corpus();
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    const auto store = DocStoreReader::open(c.body).value();
    benchmark::DoNotOptimize(read_all_documents(*store));
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  report(state, seconds);
}
BENCHMARK(BM_StoreDocumentsCold)->Unit(benchmark::kMillisecond);

void BM_StoreDocumentsWarm(benchmark::State& state) {
  const Corpus& c = corpus();
  const auto store = DocStoreReader::open(c.body, c.store.block_ranges.size()).value();
  read_all_documents(*store);
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(read_all_documents(*store));
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  report(state, seconds);
}
BENCHMARK(BM_StoreDocumentsWarm)->Unit(benchmark::kMillisecond);

// The anchor itself, counted per document of the blocks it decompresses.
void BM_Lz4DecompressSameBlocks(benchmark::State& state) {
  std::vector<char> out;
  for (auto _ : state) benchmark::DoNotOptimize(decompress_all_blocks(corpus(), out));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocuments);
}
BENCHMARK(BM_Lz4DecompressSameBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
