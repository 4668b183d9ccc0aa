// Postings throughput. Block decoding reports integers per second (items_per_second) per bit width
// for the scalar and SSE2 decoders beside memcpy of the same packed bytes; iteration walks a
// 20,000-document term with advance(); the leapfrog intersects two terms with seek() by hand.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "trovex/postings/four_lane_block.h"
#include "trovex/postings/segment_postings.h"
#include "trovex/testing/postings_fixture.h"

namespace {

using namespace trovex;

constexpr size_t kBlocks = 256;

std::vector<uint8_t> packed_blocks(uint8_t num_bits) {
  std::mt19937 rng(num_bits);
  const uint32_t mask = num_bits == 32 ? ~0u : (1u << num_bits) - 1;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> values(kPostingsBlockLen);
  for (size_t b = 0; b < kBlocks; ++b) {
    for (auto& v : values) v = rng() & mask;
    const auto block = testing::pack_four_lane_block(values, num_bits);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  return bytes;
}

void decode_blocks(benchmark::State& state, FourLaneDecoder decoder) {
  const auto num_bits = static_cast<uint8_t>(state.range(0));
  const auto bytes = packed_blocks(num_bits);
  const size_t block_bytes = four_lane_block_bytes(num_bits);
  alignas(16) uint32_t out[kPostingsBlockLen];
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      four_lane_unpack(decoder, bytes.data() + b * block_bytes, num_bits, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kPostingsBlockLen));
}

void BM_FourLaneScalar(benchmark::State& state) { decode_blocks(state, FourLaneDecoder::kScalar); }
void BM_FourLaneSse2(benchmark::State& state) { decode_blocks(state, FourLaneDecoder::kSse2); }

// The floor: copying the packed bytes of the same blocks.
void BM_FourLaneMemcpy(benchmark::State& state) {
  const auto num_bits = static_cast<uint8_t>(state.range(0));
  const auto bytes = packed_blocks(num_bits);
  const size_t block_bytes = four_lane_block_bytes(num_bits);
  alignas(16) uint8_t out[kPostingsBlockLen * 4];
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      std::memcpy(out, bytes.data() + b * block_bytes, block_bytes);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kPostingsBlockLen));
}

BENCHMARK(BM_FourLaneScalar)->DenseRange(0, 32, 1);
BENCHMARK(BM_FourLaneSse2)->DenseRange(0, 32, 1);
BENCHMARK(BM_FourLaneMemcpy)->DenseRange(0, 32, 1);

// A term's field with `n` documents spread over max_doc with random gaps and frequencies.
struct Term {
  testing::FieldPostingsWriter writer{RecordLevel::WithFreqs};
  TermInfo info;
  FieldPostingsData data;

  Term(uint32_t n, uint32_t max_doc, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<testing::TermDoc> docs;
    const uint32_t mean_gap = max_doc / n;
    uint32_t doc = rng() % mean_gap;
    for (uint32_t i = 0; i < n; ++i) {
      docs.push_back(testing::doc_with_freq(doc, 1 + rng() % 6));
      doc += 1 + rng() % (2 * mean_gap - 1);
    }
    info = writer.add_term(docs);
    data.postings = FileSlice(OwnedBytes::from_vector(writer.postings_data()));
    data.record_level = RecordLevel::WithFreqs;
    data.max_doc = doc + 1;
  }
  SegmentPostings open() const { return std::move(segment_postings_for_term(data, info, RecordLevel::WithFreqs)).value(); }
};

void BM_IterateTerm(benchmark::State& state) {
  const Term term(20000, 400000, 1);
  for (auto _ : state) {
    SegmentPostings postings = term.open();
    uint64_t sum = 0;
    for (DocId doc = postings.doc(); doc != END_OF_DOCS; doc = postings.advance()) sum += doc + postings.term_freq();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 20000));
}
BENCHMARK(BM_IterateTerm);

// Intersection of a 20,000-document and a 2,000-document term: each side seeks to the other's
// document until they meet.
void BM_LeapfrogSeek(benchmark::State& state) {
  const Term frequent(20000, 400000, 2);
  const Term rare(2000, 400000, 3);
  for (auto _ : state) {
    SegmentPostings a = frequent.open();
    SegmentPostings b = rare.open();
    uint32_t matches = 0;
    DocId candidate = b.doc();
    while (candidate != END_OF_DOCS) {
      const DocId at_a = a.seek(candidate);
      if (at_a == candidate) {
        ++matches;
        candidate = b.advance();
      } else {
        candidate = b.seek(at_a);
      }
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 22000));
}
BENCHMARK(BM_LeapfrogSeek);

}  // namespace
