#include "trovex/postings/four_lane_block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "trovex-common/fatal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovex {
namespace {

uint32_t load_u32_le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One value at a time, straight from the layout: the reference the vector path is tested against.
void unpack_scalar(const uint8_t* in, uint8_t num_bits, uint32_t* out) {
  if (num_bits == 0) {
    std::fill_n(out, kPostingsBlockLen, 0u);
    return;
  }
  const uint32_t mask = num_bits == 32 ? ~0u : (1u << num_bits) - 1;
  for (uint32_t i = 0; i < kPostingsBlockLen; ++i) {
    const uint32_t lane = i % kFourLaneLanes;
    const uint32_t bit = (i / kFourLaneLanes) * num_bits;
    const uint32_t word = bit / 32;
    const uint32_t shift = bit % 32;
    uint32_t value = load_u32_le(in + kFourLaneBytesPerBit * word + 4 * lane) >> shift;
    if (shift + num_bits > 32) {
      value |= load_u32_le(in + kFourLaneBytesPerBit * (word + 1) + 4 * lane) << (32 - shift);
    }
    out[i] = value & mask;
  }
}

#if defined(__SSE2__)
// Value k of all four lanes at once: the lanes' words w sit side by side in one 16-byte load,
// and the four results land at out[4k .. 4k + 4), which is the natural order. Widths and shifts
// are compile-time constants so every step is a couple of immediate shifts.
template <int B, int K>
inline void sse2_step(const uint8_t* in, uint32_t* out) {
  constexpr int kBit = K * B;
  constexpr int kWord = kBit / 32;
  constexpr int kShift = kBit % 32;
  __m128i value = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * kWord)), kShift);
  if constexpr (kShift + B > 32) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (kWord + 1)));
    value = _mm_or_si128(value, _mm_slli_epi32(next, 32 - kShift));
  }
  if constexpr (B < 32) value = _mm_and_si128(value, _mm_set1_epi32(static_cast<int>((1u << B) - 1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * K), value);
}

template <int B, int... K>
void sse2_unpack_width(const uint8_t* in, uint32_t* out, std::integer_sequence<int, K...>) {
  (sse2_step<B, K>(in, out), ...);
}

template <int B>
void sse2_unpack(const uint8_t* in, uint32_t* out) {
  if constexpr (B == 0) {
    std::memset(out, 0, kPostingsBlockLen * sizeof(uint32_t));
  } else {
    sse2_unpack_width<B>(in, out, std::make_integer_sequence<int, kPostingsBlockLen / kFourLaneLanes>{});
  }
}

using UnpackFn = void (*)(const uint8_t*, uint32_t*);

template <int... B>
constexpr std::array<UnpackFn, sizeof...(B)> make_sse2_table(std::integer_sequence<int, B...>) {
  return {&sse2_unpack<B>...};
}

constexpr auto kSse2Unpackers = make_sse2_table(std::make_integer_sequence<int, kMaxBlockBitWidth + 1>{});
#endif

}  // namespace

bool four_lane_sse2_available() {
#if defined(__SSE2__)
  return true;
#else
  return false;
#endif
}

FourLaneDecoder best_four_lane_decoder() {
  return four_lane_sse2_available() ? FourLaneDecoder::kSse2 : FourLaneDecoder::kScalar;
}

void four_lane_unpack(FourLaneDecoder decoder, const uint8_t* in, uint8_t num_bits, uint32_t* out) {
  if (num_bits > kMaxBlockBitWidth) fatal("four-lane block width above 32");
  if (decoder == FourLaneDecoder::kSse2) {
#if defined(__SSE2__)
    kSse2Unpackers[num_bits](in, out);
    return;
#else
    fatal("SSE2 four-lane decoder not available");
#endif
  }
  unpack_scalar(in, num_bits, out);
}

void four_lane_unpack(const uint8_t* in, uint8_t num_bits, uint32_t* out) {
#if defined(__SSE2__)
  if (num_bits > kMaxBlockBitWidth) fatal("four-lane block width above 32");
  kSse2Unpackers[num_bits](in, out);
#else
  unpack_scalar(in, num_bits, out);
#endif
}

}  // namespace trovex
