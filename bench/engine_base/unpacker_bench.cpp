// FixedWidthUnpacker throughput in integers per second (items_per_second), per bit width:
// get() one by one, and ids_in_range() with the filter on its scalar and vector paths. The
// range keeps about half of the values.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "trovex-bitpacker/fixed_width_unpacker.h"
#include "trovex-bitpacker/testing/bit_packer.h"

namespace {

// Times one packed column per bit width through either get() or the range filter. The column's
// generator is seeded with the width, so every benchmark reads identical bytes at a given width
// and their rows compare directly. Both filter benchmarks share one body that differs only in the
// path argument, and packing happens before the timed loop starts.
constexpr uint32_t kValues = 1 << 16;

struct Column {
  std::vector<uint8_t> data;
  uint64_t median = 0;
};

Column make_column(uint8_t num_bits) {
  std::mt19937_64 rng(num_bits);
  // Shifting a 64-bit value by 64 is undefined, so width 64 needs its own all-ones mask. Width 0
  // gives (1 << 0) - 1 = 0, a column of zeros.
  const uint64_t mask = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
  std::vector<uint64_t> values(kValues);
  for (auto& v : values) v = rng() & mask;
  // The median is the midpoint of the possible values, not measured from the data: 3 bits give 7 /
  // 2 = 3, and widths 0 and 1 both give 0.
  return {trovex::testing::pack_fixed_width(values, num_bits), mask / 2};
}

void BM_UnpackerGet(benchmark::State& state) {
  const auto num_bits = static_cast<uint8_t>(state.range(0));
  const Column column = make_column(num_bits);
  const auto unpacker = trovex::fixed_width_unpacker_new(num_bits);
  for (auto _ : state) {
    uint64_t sum = 0;
    // Summing makes each read count towards a result that DoNotOptimize keeps alive; the unsigned
    // sum may wrap at wide widths without harm.
    for (uint32_t i = 0; i < kValues; ++i) sum += unpacker.get(i, column.data);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

void ids_in_range(benchmark::State& state, trovex::CompactPath path) {
  // This must return before the timing loop, so the row shows an error and the vector path is not
  // run on a processor without it.
  if (path == trovex::CompactPath::kVector && !trovex::vector_compaction_available()) {
    state.SkipWithError("no 256-bit integer vectors on this processor");
    return;
  }
  const auto num_bits = static_cast<uint8_t>(state.range(0));
  const Column column = make_column(num_bits);
  const auto unpacker = trovex::fixed_width_unpacker_new(num_bits);
  std::vector<uint32_t> out;
  for (auto _ : state) {
    unpacker.ids_in_range_with(path, 0, column.median, 0, kValues, column.data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

void BM_IdsInRangeScalar(benchmark::State& state) { ids_in_range(state, trovex::CompactPath::kScalar); }
void BM_IdsInRangeVector(benchmark::State& state) { ids_in_range(state, trovex::CompactPath::kVector); }

void widths(benchmark::internal::Benchmark* b) {
  for (int w : {0, 1, 3, 7, 8, 12, 16, 20, 24, 31, 32, 40, 48, 56, 64}) b->Arg(w);
}

}  // namespace

BENCHMARK(BM_UnpackerGet)->Apply(widths);
BENCHMARK(BM_IdsInRangeScalar)->Apply(widths);
BENCHMARK(BM_IdsInRangeVector)->Apply(widths);
