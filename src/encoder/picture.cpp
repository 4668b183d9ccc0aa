// The arithmetic is single precision in a fixed order so that every build gives the same bytes; the
// file is compiled without floating-point contraction for that reason. The vector kernels do the very
// same operations, lane by lane, in the same order: IEEE single precision gives them the same bits,
// so the scalar code stays the reference that the tests hold them to.
#include "encoder/picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <immintrin.h>

namespace lumenark::encoder {
namespace {

// Bands of rows converted at once when the caller does not say; a few threads bring a 1080p picture
// well inside its frame time next to an encoder that has the other cores.
constexpr unsigned kDefaultBands = 4;
constexpr unsigned kMaxBands = 16;

constexpr float kYr = 0.1826f, kYg = 0.6142f, kYb = 0.0620f;
constexpr float kUr = -0.1006f, kUg = 0.3386f, kUb = 0.4392f;
constexpr float kVr = 0.4392f, kVg = 0.3989f, kVb = 0.0403f;

// round() with halves away from zero, then limited to low..high. Every value reaching here is at
// least 0 (and anything below `low` is limited anyway), so the rounding is done by truncating and
// comparing the exact remainder, which gives the same results as std::round without a library call.
inline std::uint8_t clamp_round(float value, float low, float high) {
  if (!(value > low)) return static_cast<std::uint8_t>(low);
  if (value >= high) return static_cast<std::uint8_t>(high);
  const int whole = static_cast<int>(value);
  const int rounded = whole + (value - static_cast<float>(whole) >= 0.5f ? 1 : 0);
  return static_cast<std::uint8_t>(std::min(rounded, static_cast<int>(high)));
}

inline std::uint8_t luma_of(float r, float g, float b) {
  return clamp_round(((kYr * r + 16.0f) + kYg * g) + kYb * b, 16.0f, 235.0f);
}
inline std::uint8_t u_of(float r, float g, float b) {
  return clamp_round(((kUr * r + 128.0f) - kUg * g) + kUb * b, 16.0f, 240.0f);
}
inline std::uint8_t v_of(float r, float g, float b) {
  return clamp_round(((kVr * r + 128.0f) - kVg * g) - kVb * b, 16.0f, 240.0f);
}

std::uint64_t to_unsigned(float value) {
  if (!(value > 0.0f)) return 0;
  return static_cast<std::uint64_t>(value);
}

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// One axis of the bilinear sampling: the two source indices and the weight of the second.
struct Tap {
  std::uint64_t i0 = 0, i1 = 0;
  float f = 0;
};

std::vector<Tap> taps(std::uint64_t drawn, std::uint64_t source) {
  std::vector<Tap> out(drawn);
  const float src = static_cast<float>(source);
  const float dst = static_cast<float>(drawn);
  const float last = static_cast<float>(source - 1);
  for (std::uint64_t i = 0; i < drawn; ++i) {
    float s = ((static_cast<float>(i) + 0.5f) * src) / dst - 0.5f;
    if (s < 0.0f) s = 0.0f;
    s = std::min(s, last);
    Tap& t = out[i];
    t.i0 = static_cast<std::uint64_t>(s);
    t.i1 = std::min(t.i0 + 1, source - 1);
    t.f = s - static_cast<float>(t.i0);
  }
  return out;
}

// ---- Bands side by side ------------------------------------------------------------------------

// A few threads kept for the conversion, so a picture does not pay for starting them. One picture
// at a time uses them; a second caller meanwhile (another output converting too) draws all of its
// bands itself rather than wait.
class BandPool {
 public:
  static BandPool& instance() {
    static BandPool* pool = new BandPool();  // never destroyed: detached threads may still use it at exit
    return *pool;
  }

  // body(band) for every band in [0, bands), on this thread and on pool threads.
  void run(unsigned bands, const std::function<void(unsigned)>& body) {
    std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy || bands <= 1) {
      for (unsigned band = 0; band < bands; ++band) body(band);
      return;
    }
    grow(bands - 1);
    {
      std::lock_guard lock(mutex_);
      body_ = &body;
      bands_ = bands;
      next_.store(0);
      done_ = 0;
      ++generation_;
    }
    wake_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_ == bands_ && active_ == 0; });
    body_ = nullptr;
  }

 private:
  void grow(unsigned wanted) {
    while (threads_ < wanted) {
      try {
        std::thread([this, seen = generation_snapshot()]() mutable { worker(seen); }).detach();
        ++threads_;
      } catch (const std::system_error&) {
        return;  // fewer helpers: the caller takes more bands itself
      }
    }
  }

  std::uint64_t generation_snapshot() {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  // Takes bands until none is left; answers after counting them done.
  void work() {
    const std::function<void(unsigned)>* body = nullptr;
    unsigned bands = 0;
    {
      std::lock_guard lock(mutex_);
      body = body_;
      bands = bands_;
    }
    unsigned finished = 0;
    while (body) {
      const unsigned band = next_.fetch_add(1);
      if (band >= bands) break;
      (*body)(band);
      ++finished;
    }
    std::lock_guard lock(mutex_);
    done_ += finished;
    if (done_ == bands_) finished_.notify_all();
  }

  void worker(std::uint64_t seen) {
    while (true) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen && body_ != nullptr; });
        seen = generation_;
        ++active_;
      }
      work();
      std::lock_guard lock(mutex_);
      --active_;
      finished_.notify_all();
    }
  }

  std::mutex busy_;  // held by the one picture using the pool
  unsigned threads_ = 0;  // guarded by busy_

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(unsigned)>* body_ = nullptr;  // guarded by mutex_
  unsigned bands_ = 0;                                   // guarded by mutex_
  unsigned done_ = 0;                                    // guarded by mutex_
  unsigned active_ = 0;                                  // guarded by mutex_: workers inside work()
  std::uint64_t generation_ = 0;                         // guarded by mutex_
  std::atomic<unsigned> next_{0};
};

// ---- The scalar kernel: the reference ------------------------------------------------------------

struct Geometry {
  const std::uint8_t* rgba;
  std::uint64_t w, h, W, H;
  LetterboxFit fit;
  bool direct;
  std::uint8_t* luma;
  std::uint8_t* chroma;
};

void draw_scalar(const Geometry& g, const std::vector<Tap>& cols, const std::vector<Tap>& rows,
                 std::uint64_t row_begin, std::uint64_t row_end) {
  const std::uint64_t w = g.w, W = g.W, dw = g.fit.drawn_width;
  auto source = [&](std::uint64_t c, std::uint64_t r) { return g.rgba + (r * w + c) * 4; };
  auto sample = [&](std::uint64_t i, std::uint64_t j) {
    if (g.direct) {
      const std::uint8_t* p = source(i, j);
      return Rgb{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    const Tap& cx = cols[i];
    const Tap& ry = rows[j];
    const std::uint8_t* p00 = source(cx.i0, ry.i0);
    const std::uint8_t* p10 = source(cx.i1, ry.i0);
    const std::uint8_t* p01 = source(cx.i0, ry.i1);
    const std::uint8_t* p11 = source(cx.i1, ry.i1);
    const float fx = cx.f, gx = 1.0f - cx.f, fy = ry.f, gy = 1.0f - ry.f;
    auto channel = [&](int k) {
      const float top = static_cast<float>(p10[k]) * fx + static_cast<float>(p00[k]) * gx;
      const float bottom = static_cast<float>(p11[k]) * fx + static_cast<float>(p01[k]) * gx;
      return bottom * fy + top * gy;
    };
    return Rgb{channel(0), channel(1), channel(2)};
  };
  // One 2 x 2 block at a time: four luma values and the block's one chroma pair.
  for (std::uint64_t j = row_begin; j < row_end; j += 2) {
    std::uint8_t* luma_top = g.luma + (g.fit.y0 + j) * W + g.fit.x0;
    std::uint8_t* luma_bottom = luma_top + W;
    std::uint8_t* uv = g.chroma + ((g.fit.y0 + j) / 2) * W + g.fit.x0;
    for (std::uint64_t i = 0; i < dw; i += 2) {
      const Rgb px[4] = {sample(i, j), sample(i + 1, j), sample(i, j + 1), sample(i + 1, j + 1)};
      std::uint8_t* out[4] = {luma_top + i, luma_top + i + 1, luma_bottom + i, luma_bottom + i + 1};
      Rgb sum;
      for (int k = 0; k < 4; ++k) {
        const Rgb& p = px[k];
        *out[k] = luma_of(p.r, p.g, p.b);
        sum.r = sum.r + p.r;
        sum.g = sum.g + p.g;
        sum.b = sum.b + p.b;
      }
      const float r = sum.r * 0.25f, gr = sum.g * 0.25f, b = sum.b * 0.25f;
      uv[i] = u_of(r, gr, b);
      uv[i + 1] = v_of(r, gr, b);
    }
  }
}

// ---- The vector kernels -------------------------------------------------------------------------
//
// They work on planes of floats: for each drawn row the R, G and B of every drawn pixel (source
// values in the direct case; interpolated ones otherwise, the horizontal step done once per source
// row and kept while the next drawn rows need it). A block row (two drawn rows) then gives its two
// luma rows and its chroma row.

struct Planes {
  float* r;
  float* g;
  float* b;
};

// The scalar tail of a block row, from pixel `from` (even) on.
void block_row_tail(const Planes& top, const Planes& bottom, std::uint64_t from, std::uint64_t dw,
                    std::uint8_t* luma_top, std::uint8_t* luma_bottom, std::uint8_t* uv) {
  for (std::uint64_t i = from; i < dw; i += 2) {
    luma_top[i] = luma_of(top.r[i], top.g[i], top.b[i]);
    luma_top[i + 1] = luma_of(top.r[i + 1], top.g[i + 1], top.b[i + 1]);
    luma_bottom[i] = luma_of(bottom.r[i], bottom.g[i], bottom.b[i]);
    luma_bottom[i + 1] = luma_of(bottom.r[i + 1], bottom.g[i + 1], bottom.b[i + 1]);
    const float r = (((top.r[i] + top.r[i + 1]) + bottom.r[i]) + bottom.r[i + 1]) * 0.25f;
    const float g = (((top.g[i] + top.g[i + 1]) + bottom.g[i]) + bottom.g[i + 1]) * 0.25f;
    const float b = (((top.b[i] + top.b[i + 1]) + bottom.b[i]) + bottom.b[i + 1]) * 0.25f;
    uv[i] = u_of(r, g, b);
    uv[i + 1] = v_of(r, g, b);
  }
}

// Rounded and limited as clamp_round does: truncation, plus one where the remainder is at least
// one half, then limited; below `low` and above `high` the limits give what the early answers give.
__attribute__((target("sse4.1"))) inline __m128i round_limit_sse(__m128 v, __m128i low, __m128i high) {
  const __m128i whole = _mm_cvttps_epi32(v);
  const __m128 rest = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)));
  return _mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(whole, up), low), high);
}

__attribute__((target("sse4.1"))) inline __m128 weighted3(__m128 r, __m128 g, __m128 b, float kr, float base, float kg,
                                                          float kb, bool minus_g, bool minus_b) {
  __m128 v = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kr), r), _mm_set1_ps(base));
  const __m128 tg = _mm_mul_ps(_mm_set1_ps(kg), g);
  v = minus_g ? _mm_sub_ps(v, tg) : _mm_add_ps(v, tg);
  const __m128 tb = _mm_mul_ps(_mm_set1_ps(kb), b);
  return minus_b ? _mm_sub_ps(v, tb) : _mm_add_ps(v, tb);
}

__attribute__((target("sse4.1"))) inline __m128i luma_sse(const float* r, const float* g, const float* b) {
  const __m128 v = weighted3(_mm_loadu_ps(r), _mm_loadu_ps(g), _mm_loadu_ps(b), kYr, 16.0f, kYg, kYb, false, false);
  return round_limit_sse(v, _mm_set1_epi32(16), _mm_set1_epi32(235));
}

// The block means of four chroma blocks (eight pixels of each row), in the scalar order of adding.
__attribute__((target("sse4.1"))) inline __m128 block_mean_sse(const float* top, const float* bottom) {
  const __m128 t0 = _mm_loadu_ps(top), t1 = _mm_loadu_ps(top + 4);
  const __m128 b0 = _mm_loadu_ps(bottom), b1 = _mm_loadu_ps(bottom + 4);
  const __m128 top_left = _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 top_right = _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 bottom_left = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 bottom_right = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(top_left, top_right), bottom_left), bottom_right);
  return _mm_mul_ps(sum, _mm_set1_ps(0.25f));
}

__attribute__((target("sse4.1"))) void block_row_sse(const Planes& top, const Planes& bottom, std::uint64_t dw,
                                                     std::uint8_t* luma_top, std::uint8_t* luma_bottom,
                                                     std::uint8_t* uv) {
  const __m128i low = _mm_set1_epi32(16), high = _mm_set1_epi32(240);
  std::uint64_t i = 0;
  for (; i + 8 <= dw; i += 8) {
    const __m128i y0 = _mm_packus_epi32(luma_sse(top.r + i, top.g + i, top.b + i),
                                        luma_sse(top.r + i + 4, top.g + i + 4, top.b + i + 4));
    const __m128i y1 = _mm_packus_epi32(luma_sse(bottom.r + i, bottom.g + i, bottom.b + i),
                                        luma_sse(bottom.r + i + 4, bottom.g + i + 4, bottom.b + i + 4));
    const __m128i y = _mm_packus_epi16(y0, y1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma_top + i), y);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma_bottom + i), _mm_unpackhi_epi64(y, y));
    const __m128 r = block_mean_sse(top.r + i, bottom.r + i);
    const __m128 g = block_mean_sse(top.g + i, bottom.g + i);
    const __m128 b = block_mean_sse(top.b + i, bottom.b + i);
    const __m128i u = round_limit_sse(weighted3(r, g, b, kUr, 128.0f, kUg, kUb, true, false), low, high);
    const __m128i v = round_limit_sse(weighted3(r, g, b, kVr, 128.0f, kVg, kVb, true, true), low, high);
    const __m128i pairs = _mm_or_si128(u, _mm_slli_epi32(v, 8));
    const __m128i bytes = _mm_packus_epi32(pairs, pairs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + i), bytes);
  }
  block_row_tail(top, bottom, i, dw, luma_top, luma_bottom, uv);
}

__attribute__((target("avx2"))) inline __m256i round_limit_avx(__m256 v, __m256i low, __m256i high) {
  const __m256i whole = _mm256_cvttps_epi32(v);
  const __m256 rest = _mm256_sub_ps(v, _mm256_cvtepi32_ps(whole));
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(whole, up), low), high);
}

__attribute__((target("avx2"))) inline __m256 weighted3_avx(__m256 r, __m256 g, __m256 b, float kr, float base,
                                                             float kg, float kb, bool minus_g, bool minus_b) {
  __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kr), r), _mm256_set1_ps(base));
  const __m256 tg = _mm256_mul_ps(_mm256_set1_ps(kg), g);
  v = minus_g ? _mm256_sub_ps(v, tg) : _mm256_add_ps(v, tg);
  const __m256 tb = _mm256_mul_ps(_mm256_set1_ps(kb), b);
  return minus_b ? _mm256_sub_ps(v, tb) : _mm256_add_ps(v, tb);
}

__attribute__((target("avx2"))) inline __m256i luma_avx(const float* r, const float* g, const float* b) {
  const __m256 v =
      weighted3_avx(_mm256_loadu_ps(r), _mm256_loadu_ps(g), _mm256_loadu_ps(b), kYr, 16.0f, kYg, kYb, false, false);
  return round_limit_avx(v, _mm256_set1_epi32(16), _mm256_set1_epi32(235));
}

// Eight int32 lanes to eight bytes, in order.
__attribute__((target("avx2"))) inline __m128i narrow_avx(__m256i v) {
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_packus_epi16(words, words);
}

__attribute__((target("avx2"))) inline __m256 block_mean_avx(const float* top, const float* bottom) {
  const __m256 t0 = _mm256_loadu_ps(top), t1 = _mm256_loadu_ps(top + 8);
  const __m256 b0 = _mm256_loadu_ps(bottom), b1 = _mm256_loadu_ps(bottom + 8);
  // Within each 128-bit half, as in the SSE form; the halves are put in order afterwards.
  const __m256 top_left = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 top_right = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 bottom_left = _mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 bottom_right = _mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 sum =
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(top_left, top_right), bottom_left), bottom_right);
  const __m256 mean = _mm256_mul_ps(sum, _mm256_set1_ps(0.25f));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mean), _MM_SHUFFLE(3, 1, 2, 0)));
}

__attribute__((target("avx2"))) void block_row_avx(const Planes& top, const Planes& bottom, std::uint64_t dw,
                                                   std::uint8_t* luma_top, std::uint8_t* luma_bottom,
                                                   std::uint8_t* uv) {
  const __m256i low = _mm256_set1_epi32(16), high = _mm256_set1_epi32(240);
  std::uint64_t i = 0;
  for (; i + 16 <= dw; i += 16) {
    for (std::uint64_t k = 0; k < 16; k += 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(luma_top + i + k),
                       narrow_avx(luma_avx(top.r + i + k, top.g + i + k, top.b + i + k)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(luma_bottom + i + k),
                       narrow_avx(luma_avx(bottom.r + i + k, bottom.g + i + k, bottom.b + i + k)));
    }
    const __m256 r = block_mean_avx(top.r + i, bottom.r + i);
    const __m256 g = block_mean_avx(top.g + i, bottom.g + i);
    const __m256 b = block_mean_avx(top.b + i, bottom.b + i);
    const __m256i u = round_limit_avx(weighted3_avx(r, g, b, kUr, 128.0f, kUg, kUb, true, false), low, high);
    const __m256i v = round_limit_avx(weighted3_avx(r, g, b, kVr, 128.0f, kVg, kVb, true, true), low, high);
    const __m256i pairs = _mm256_or_si256(u, _mm256_slli_epi32(v, 8));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + i), words);
  }
  block_row_tail(top, bottom, i, dw, luma_top, luma_bottom, uv);
}

// A source row's R, G, B as floats, pixel by pixel (the direct case).
__attribute__((target("avx2"))) void unpack_row_avx(const std::uint8_t* row, std::uint64_t n, const Planes& out) {
  const __m256i mask = _mm256_set1_epi32(0xff);
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i * 4));
    _mm256_storeu_ps(out.r + i, _mm256_cvtepi32_ps(_mm256_and_si256(px, mask)));
    _mm256_storeu_ps(out.g + i, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), mask)));
    _mm256_storeu_ps(out.b + i, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), mask)));
  }
  for (; i < n; ++i) {
    out.r[i] = static_cast<float>(row[i * 4]);
    out.g[i] = static_cast<float>(row[i * 4 + 1]);
    out.b[i] = static_cast<float>(row[i * 4 + 2]);
  }
}

__attribute__((target("sse4.1"))) void unpack_row_sse(const std::uint8_t* row, std::uint64_t n, const Planes& out) {
  const __m128i mask = _mm_set1_epi32(0xff);
  std::uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i * 4));
    _mm_storeu_ps(out.r + i, _mm_cvtepi32_ps(_mm_and_si128(px, mask)));
    _mm_storeu_ps(out.g + i, _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), mask)));
    _mm_storeu_ps(out.b + i, _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), mask)));
  }
  for (; i < n; ++i) {
    out.r[i] = static_cast<float>(row[i * 4]);
    out.g[i] = static_cast<float>(row[i * 4 + 1]);
    out.b[i] = static_cast<float>(row[i * 4 + 2]);
  }
}

// The columns' sampling as the horizontal step reads it.
struct ColumnTaps {
  std::vector<std::int32_t> i0, i1;  // source pixel indices
  std::vector<float> f, g;           // weight of the second and of the first (1 - f)
};

ColumnTaps column_taps(const std::vector<Tap>& cols) {
  ColumnTaps out;
  for (const Tap& t : cols) {
    out.i0.push_back(static_cast<std::int32_t>(t.i0));
    out.i1.push_back(static_cast<std::int32_t>(t.i1));
    out.f.push_back(t.f);
    out.g.push_back(1.0f - t.f);
  }
  return out;
}

// The horizontal step of one source row: p(i1) x f + p(i0) x (1 - f) for each drawn column.
__attribute__((target("avx2"))) void horizontal_avx(const std::uint8_t* row, const ColumnTaps& t, std::uint64_t dw,
                                                    const Planes& out) {
  const __m256i mask = _mm256_set1_epi32(0xff);
  const int* base = reinterpret_cast<const int*>(row);
  std::uint64_t i = 0;
  for (; i + 8 <= dw; i += 8) {
    const __m256i a = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.i0[i])), 4);
    const __m256i c = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.i1[i])), 4);
    const __m256 f = _mm256_loadu_ps(&t.f[i]), g = _mm256_loadu_ps(&t.g[i]);
    float* planes[3] = {out.r, out.g, out.b};
    for (int k = 0; k < 3; ++k) {
      const __m256 p0 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(a, 8 * k), mask));
      const __m256 p1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(c, 8 * k), mask));
      _mm256_storeu_ps(planes[k] + i, _mm256_add_ps(_mm256_mul_ps(p1, f), _mm256_mul_ps(p0, g)));
    }
  }
  for (; i < dw; ++i) {
    const std::uint8_t* p0 = row + static_cast<std::size_t>(t.i0[i]) * 4;
    const std::uint8_t* p1 = row + static_cast<std::size_t>(t.i1[i]) * 4;
    out.r[i] = static_cast<float>(p1[0]) * t.f[i] + static_cast<float>(p0[0]) * t.g[i];
    out.g[i] = static_cast<float>(p1[1]) * t.f[i] + static_cast<float>(p0[1]) * t.g[i];
    out.b[i] = static_cast<float>(p1[2]) * t.f[i] + static_cast<float>(p0[2]) * t.g[i];
  }
}

__attribute__((target("sse4.1"))) void horizontal_sse(const std::uint8_t* row, const ColumnTaps& t, std::uint64_t dw,
                                                      const Planes& out) {
  const __m128i mask = _mm_set1_epi32(0xff);
  std::uint64_t i = 0;
  auto pixel = [&](std::int32_t index) {
    std::int32_t v;
    std::memcpy(&v, row + static_cast<std::size_t>(index) * 4, 4);
    return v;
  };
  for (; i + 4 <= dw; i += 4) {
    const __m128i a = _mm_setr_epi32(pixel(t.i0[i]), pixel(t.i0[i + 1]), pixel(t.i0[i + 2]), pixel(t.i0[i + 3]));
    const __m128i c = _mm_setr_epi32(pixel(t.i1[i]), pixel(t.i1[i + 1]), pixel(t.i1[i + 2]), pixel(t.i1[i + 3]));
    const __m128 f = _mm_loadu_ps(&t.f[i]), g = _mm_loadu_ps(&t.g[i]);
    float* planes[3] = {out.r, out.g, out.b};
    for (int k = 0; k < 3; ++k) {
      const __m128i shift = _mm_cvtsi32_si128(8 * k);
      const __m128 p0 = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(a, shift), mask));
      const __m128 p1 = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(c, shift), mask));
      _mm_storeu_ps(planes[k] + i, _mm_add_ps(_mm_mul_ps(p1, f), _mm_mul_ps(p0, g)));
    }
  }
  for (; i < dw; ++i) {
    const std::uint8_t* p0 = row + static_cast<std::size_t>(t.i0[i]) * 4;
    const std::uint8_t* p1 = row + static_cast<std::size_t>(t.i1[i]) * 4;
    out.r[i] = static_cast<float>(p1[0]) * t.f[i] + static_cast<float>(p0[0]) * t.g[i];
    out.g[i] = static_cast<float>(p1[1]) * t.f[i] + static_cast<float>(p0[1]) * t.g[i];
    out.b[i] = static_cast<float>(p1[2]) * t.f[i] + static_cast<float>(p0[2]) * t.g[i];
  }
}

// The vertical step: bottom x f + top x (1 - f), plane by plane.
__attribute__((target("avx2"))) void vertical_avx(const Planes& top, const Planes& bottom, float f, std::uint64_t n,
                                                  const Planes& out) {
  const float g = 1.0f - f;
  const __m256 vf = _mm256_set1_ps(f), vg = _mm256_set1_ps(g);
  const float* tops[3] = {top.r, top.g, top.b};
  const float* bottoms[3] = {bottom.r, bottom.g, bottom.b};
  float* outs[3] = {out.r, out.g, out.b};
  for (int k = 0; k < 3; ++k) {
    std::uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256 t = _mm256_loadu_ps(tops[k] + i), b = _mm256_loadu_ps(bottoms[k] + i);
      _mm256_storeu_ps(outs[k] + i, _mm256_add_ps(_mm256_mul_ps(b, vf), _mm256_mul_ps(t, vg)));
    }
    for (; i < n; ++i) outs[k][i] = bottoms[k][i] * f + tops[k][i] * g;
  }
}

__attribute__((target("sse4.1"))) void vertical_sse(const Planes& top, const Planes& bottom, float f, std::uint64_t n,
                                                    const Planes& out) {
  const float g = 1.0f - f;
  const __m128 vf = _mm_set1_ps(f), vg = _mm_set1_ps(g);
  const float* tops[3] = {top.r, top.g, top.b};
  const float* bottoms[3] = {bottom.r, bottom.g, bottom.b};
  float* outs[3] = {out.r, out.g, out.b};
  for (int k = 0; k < 3; ++k) {
    std::uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m128 t = _mm_loadu_ps(tops[k] + i), b = _mm_loadu_ps(bottoms[k] + i);
      _mm_storeu_ps(outs[k] + i, _mm_add_ps(_mm_mul_ps(b, vf), _mm_mul_ps(t, vg)));
    }
    for (; i < n; ++i) outs[k][i] = bottoms[k][i] * f + tops[k][i] * g;
  }
}

struct VectorKernel {
  void (*block_row)(const Planes&, const Planes&, std::uint64_t, std::uint8_t*, std::uint8_t*, std::uint8_t*);
  void (*unpack_row)(const std::uint8_t*, std::uint64_t, const Planes&);
  void (*horizontal)(const std::uint8_t*, const ColumnTaps&, std::uint64_t, const Planes&);
  void (*vertical)(const Planes&, const Planes&, float, std::uint64_t, const Planes&);
};

constexpr VectorKernel kAvx2Kernel{block_row_avx, unpack_row_avx, horizontal_avx, vertical_avx};
constexpr VectorKernel kSse41Kernel{block_row_sse, unpack_row_sse, horizontal_sse, vertical_sse};

// Planes of floats for one band: a row's worth each, a small cache of horizontal steps keyed by the
// source row, and the two drawn rows of the current block row.
class BandScratch {
 public:
  explicit BandScratch(std::uint64_t dw) : dw_(dw), store_((kCached + 2) * 3 * (dw + 16)) {}

  Planes planes(std::size_t slot) {
    float* base = store_.data() + slot * 3 * (dw_ + 16);
    return Planes{base, base + dw_ + 16, base + 2 * (dw_ + 16)};
  }

  // The horizontal step of source row `row`, computed when not cached.
  Planes horizontal(std::uint64_t row, const std::function<void(const Planes&)>& compute) {
    for (std::size_t k = 0; k < kCached; ++k) {
      if (rows_[k] == row + 1) return planes(k);
    }
    // Drawn rows only move down, so the smallest cached source row is the one not needed again.
    std::size_t victim = 0;
    for (std::size_t k = 1; k < kCached; ++k) {
      if (rows_[k] < rows_[victim]) victim = k;
    }
    rows_[victim] = row + 1;
    const Planes out = planes(victim);
    compute(out);
    return out;
  }

  Planes drawn(int which) { return planes(kCached + static_cast<std::size_t>(which)); }

  static constexpr std::size_t kCached = 4;

 private:
  std::uint64_t dw_;
  std::vector<float> store_;
  std::uint64_t rows_[kCached] = {0, 0, 0, 0};  // source row + 1; 0 is empty
};

void draw_vector(const VectorKernel& kernel, const Geometry& g, const std::vector<Tap>& rows,
                 const ColumnTaps& columns, std::uint64_t row_begin, std::uint64_t row_end) {
  const std::uint64_t dw = g.fit.drawn_width, W = g.W;
  BandScratch scratch(dw);
  auto source_row = [&](std::uint64_t r) { return g.rgba + r * g.w * 4; };
  for (std::uint64_t j = row_begin; j < row_end; j += 2) {
    Planes pair[2];
    for (int k = 0; k < 2; ++k) {
      const std::uint64_t drawn_row = j + static_cast<std::uint64_t>(k);
      if (g.direct) {
        pair[k] = scratch.drawn(k);
        kernel.unpack_row(source_row(drawn_row), dw, pair[k]);
        continue;
      }
      const Tap& ry = rows[drawn_row];
      auto step = [&](std::uint64_t r) {
        return scratch.horizontal(r, [&](const Planes& out) { kernel.horizontal(source_row(r), columns, dw, out); });
      };
      const Planes top = step(ry.i0);
      const Planes bottom = step(ry.i1);
      pair[k] = scratch.drawn(k);
      kernel.vertical(top, bottom, ry.f, dw, pair[k]);
    }
    std::uint8_t* luma_top = g.luma + (g.fit.y0 + j) * W + g.fit.x0;
    std::uint8_t* uv = g.chroma + ((g.fit.y0 + j) / 2) * W + g.fit.x0;
    kernel.block_row(pair[0], pair[1], dw, luma_top, luma_top + W, uv);
  }
}

PictureKernel resolve(PictureKernel wanted) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool sse41 = __builtin_cpu_supports("sse4.1");
  switch (wanted) {
    case PictureKernel::kScalar:
      return wanted;
    case PictureKernel::kAvx2:
      if (avx2) return wanted;
      [[fallthrough]];
    case PictureKernel::kSse41:
      if (sse41) return PictureKernel::kSse41;
      return PictureKernel::kScalar;
    case PictureKernel::kBest:
      break;
  }
  return avx2 ? PictureKernel::kAvx2 : sse41 ? PictureKernel::kSse41 : PictureKernel::kScalar;
}

// The bars: everything outside the drawn rectangle is black (luma 16, chroma 128).
void fill_bars(const Geometry& g) {
  const std::uint64_t W = g.W, H = g.H, x0 = g.fit.x0, y0 = g.fit.y0;
  const std::uint64_t dw = g.fit.drawn_width, dh = g.fit.drawn_height;
  if (dw == 0 || dh == 0) {
    std::memset(g.luma, 16, W * H);
    std::memset(g.chroma, 128, W * H / 2);
    return;
  }
  std::memset(g.luma, 16, y0 * W);
  std::memset(g.luma + (y0 + dh) * W, 16, (H - y0 - dh) * W);
  std::memset(g.chroma, 128, y0 / 2 * W);
  std::memset(g.chroma + (y0 + dh) / 2 * W, 128, (H - y0 - dh) / 2 * W);
  if (dw == W) return;
  for (std::uint64_t row = y0; row < y0 + dh; ++row) {
    std::memset(g.luma + row * W, 16, x0);
    std::memset(g.luma + row * W + x0 + dw, 16, W - x0 - dw);
  }
  for (std::uint64_t row = y0 / 2; row < (y0 + dh) / 2; ++row) {
    std::memset(g.chroma + row * W, 128, x0);
    std::memset(g.chroma + row * W + x0 + dw, 128, W - x0 - dw);
  }
}

}  // namespace

bool picture_kernel_supported(PictureKernel kernel) {
  return kernel == PictureKernel::kBest || resolve(kernel) == kernel;
}

LetterboxFit letterbox_fit(std::uint64_t W, std::uint64_t H, std::uint64_t w, std::uint64_t h) {
  const float scale = std::min(static_cast<float>(W) / static_cast<float>(w),
                               static_cast<float>(H) / static_cast<float>(h));
  std::uint64_t dw = std::min(to_unsigned(std::round(static_cast<float>(w) * scale)), W);
  std::uint64_t dh = std::min(to_unsigned(std::round(static_cast<float>(h) * scale)), H);
  LetterboxFit fit;
  fit.drawn_width = dw & ~std::uint64_t{1};
  fit.drawn_height = dh & ~std::uint64_t{1};
  if (fit.drawn_width == 0 || fit.drawn_height == 0) return fit;
  fit.x0 = ((W - fit.drawn_width) / 2) & ~std::uint64_t{1};
  fit.y0 = ((H - fit.drawn_height) / 2) & ~std::uint64_t{1};
  return fit;
}

std::size_t nv12_size(std::uint64_t W, std::uint64_t H) { return static_cast<std::size_t>(W * H * 3 / 2); }

Status rgba_to_nv12(const std::uint8_t* rgba, std::size_t rgba_size, std::uint64_t w, std::uint64_t h,
                    std::uint64_t W, std::uint64_t H, std::vector<std::uint8_t>& nv12,
                    const ConversionOptions& options) {
  if (w == 0 || h == 0 || rgba_size / 4 / w < h) return fail(kFrameIncomplete);
  nv12.resize(nv12_size(W, H));

  Geometry g{rgba, w, h, W, H, letterbox_fit(W, H, w, h), false, nv12.data(), nv12.data() + W * H};
  fill_bars(g);
  const std::uint64_t dw = g.fit.drawn_width, dh = g.fit.drawn_height;
  if (dw == 0 || dh == 0) return ok_status();
  g.direct = dw == w && dh == h;
  const std::vector<Tap> cols = g.direct ? std::vector<Tap>{} : taps(dw, w);
  const std::vector<Tap> rows = g.direct ? std::vector<Tap>{} : taps(dh, h);

  const PictureKernel kernel = resolve(options.kernel);
  const VectorKernel* vector = kernel == PictureKernel::kAvx2    ? &kAvx2Kernel
                               : kernel == PictureKernel::kSse41 ? &kSse41Kernel
                                                                 : nullptr;
  const ColumnTaps columns = vector && !g.direct ? column_taps(cols) : ColumnTaps{};

  // Every output byte depends only on its own block, so bands of rows are drawn side by side with
  // the very same arithmetic: the bytes do not change, the frame time does.
  const std::uint64_t blocks = dh / 2;
  const std::uint64_t wanted = options.threads == 0 ? kDefaultBands : std::min(options.threads, kMaxBands);
  const auto bands = static_cast<unsigned>(
      std::min<std::uint64_t>(options.threads == 0 ? std::max<std::uint64_t>(1, blocks / 64) : blocks, wanted));
  auto band = [&](unsigned k) {
    const std::uint64_t begin = blocks * k / bands * 2;
    const std::uint64_t end = blocks * (k + 1) / bands * 2;
    if (vector) {
      draw_vector(*vector, g, rows, columns, begin, end);
    } else {
      draw_scalar(g, cols, rows, begin, end);
    }
  };
  BandPool::instance().run(std::max(bands, 1u), band);
  return ok_status();
}

}  // namespace lumenark::encoder
