#include "trovex-bitpacker/compact_in_range.h"

#include <immintrin.h>

#include <array>

#include "trovex-common/fatal.h"

namespace trovex {
namespace {

size_t compact_scalar(uint32_t* values, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi) {
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t v = values[k];
    // Write unconditionally and advance only on a match: no branch to mispredict.
    values[kept] = first_index + static_cast<uint32_t>(k);
    kept += (v >= lo) & (v <= hi);
  }
  return kept;
}

#if defined(__x86_64__)
// For each 8-bit match mask, the lane order that moves the matching lanes to the front.
struct LaneTable {
  std::array<std::array<uint32_t, 8>, 256> lanes{};
  constexpr LaneTable() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      unsigned n = 0;
      for (unsigned lane = 0; lane < 8; ++lane) {
        if (mask & (1u << lane)) lanes[mask][n++] = lane;
      }
    }
  }
};
constexpr LaneTable kLaneTable;

__attribute__((target("avx2"))) size_t compact_avx2(uint32_t* values, size_t count, uint32_t first_index,
                                                    uint32_t lo, uint32_t hi) {
  if (lo > hi) return 0;
  // v is in [lo, hi] exactly when (v - lo) mod 2^32 <= hi - lo, an unsigned compare done as max.
  const __m256i lo_v = _mm256_set1_epi32(static_cast<int>(lo));
  const __m256i width_v = _mm256_set1_epi32(static_cast<int>(hi - lo));
  const __m256i step = _mm256_set1_epi32(8);
  __m256i indexes = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first_index)),
                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  size_t kept = 0;
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k));
    const __m256i offset = _mm256_sub_epi32(v, lo_v);
    const __m256i in_range = _mm256_cmpeq_epi32(_mm256_max_epu32(offset, width_v), width_v);
    const auto mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(in_range)));
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneTable.lanes[mask].data()));
    // The store covers at most this block's own slots (kept <= k), which were already loaded.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + kept), _mm256_permutevar8x32_epi32(indexes, order));
    kept += static_cast<size_t>(__builtin_popcount(mask));
    indexes = _mm256_add_epi32(indexes, step);
  }
  for (; k < count; ++k) {
    const uint32_t v = values[k];
    values[kept] = first_index + static_cast<uint32_t>(k);
    kept += (v >= lo) & (v <= hi);
  }
  return kept;
}
#endif

}  // namespace

bool vector_compaction_available() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

CompactPath best_compact_path() { return vector_compaction_available() ? CompactPath::kVector : CompactPath::kScalar; }

size_t compact_in_range(CompactPath path, uint32_t* values, size_t count, uint32_t first_index, uint32_t lo,
                        uint32_t hi) {
  if (path == CompactPath::kScalar) return compact_scalar(values, count, first_index, lo, hi);
#if defined(__x86_64__)
  if (vector_compaction_available()) return compact_avx2(values, count, first_index, lo, hi);
#endif
  fatal("vector compaction requested on a processor without it");
}

}  // namespace trovex
