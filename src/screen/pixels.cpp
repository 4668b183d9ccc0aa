#include "screen/pixels.h"

#include <cstring>

#include <immintrin.h>

namespace lumenark::screen {
namespace {

// How far ahead of the conversion the source is asked for (bytes).
constexpr std::size_t kPrefetchAhead = 2048;

inline std::uint32_t rgba_of(std::uint32_t v) {
  return 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
}

void row_scalar(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  // Word-wise; memcpy keeps it free of alignment assumptions.
  for (std::uint32_t c = 0; c < width; ++c) {
    std::uint32_t v;
    std::memcpy(&v, in + c * 4, 4);
    const std::uint32_t rgba = rgba_of(v);
    std::memcpy(out + c * 4, &rgba, 4);
  }
}

// A capture pass converts every picture: eight pixels a step, B and R swapped by one byte shuffle.
// A whole picture is far larger than the caches, so the rows are written past them (streaming
// stores, where the output is aligned for them): nothing is read back before it is overwritten.
__attribute__((target("avx2"))) void row_avx2(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width,
                                              bool stream) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                         10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  std::uint32_t c = 0;
  if (stream) {
    // Up to the first 32-byte boundary the plain way.
    const auto misaligned = static_cast<std::uint32_t>((32 - (reinterpret_cast<std::uintptr_t>(out) & 31)) & 31) / 4;
    const std::uint32_t head = misaligned < width ? misaligned : width;
    row_scalar(in, out, head);
    c = head;
    // The rows come fresh from the X server's writing, out of another core's cache: asking for them
    // well ahead keeps more of those transfers in flight (prefetches past the end are harmless).
    for (; c + 16 <= width; c += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(in + c * 4 + kPrefetchAhead), _MM_HINT_T0);
      const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c * 4));
      const __m256i py = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c * 4 + 32));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + c * 4),
                          _mm256_or_si256(_mm256_shuffle_epi8(px, order), alpha));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + c * 4 + 32),
                          _mm256_or_si256(_mm256_shuffle_epi8(py, order), alpha));
    }
    for (; c + 8 <= width; c += 8) {
      const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c * 4));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + c * 4),
                          _mm256_or_si256(_mm256_shuffle_epi8(px, order), alpha));
    }
  } else {
    for (; c + 8 <= width; c += 8) {
      const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c * 4));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * 4),
                          _mm256_or_si256(_mm256_shuffle_epi8(px, order), alpha));
    }
  }
  row_scalar(in + c * 4, out + c * 4, width - c);
}

// Streaming stores are weakly ordered: fence them before the picture is handed on.
__attribute__((target("avx2"))) void fence_streamed() { _mm_sfence(); }

}  // namespace

void bgrx_rows_to_rgba(const std::uint8_t* source, std::size_t stride, std::uint32_t width, std::uint32_t rows,
                       std::uint8_t* out, bool past_caches) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool stream = avx2 && past_caches && (reinterpret_cast<std::uintptr_t>(out) & 3) == 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = source + static_cast<std::size_t>(r) * stride;
    std::uint8_t* out_row = out + static_cast<std::size_t>(r) * width * 4;
    if (avx2) {
      row_avx2(row, out_row, width, stream);
    } else {
      row_scalar(row, out_row, width);
    }
  }
  if (stream) fence_streamed();
}

void bgrx_to_rgba(const std::uint8_t* source, std::size_t stride, std::uint32_t x, std::uint32_t y,
                  std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(width) * height * 4);
  bgrx_rows_to_rgba(source + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, stride, width,
                    height, out.data(), out.size() >= kStreamAbove);
}

}  // namespace lumenark::screen
