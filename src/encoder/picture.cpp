// The arithmetic is single precision in a fixed order so that every build gives the same bytes; the
// file is compiled without floating-point contraction for that reason.
#include "encoder/picture.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace lumenark::encoder {
namespace {

// Bands of rows converted at once; a few threads bring a 1080p picture well inside its frame time.
constexpr std::uint64_t kConversionBands = 4;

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

}  // namespace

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
                    std::uint64_t W, std::uint64_t H, std::vector<std::uint8_t>& nv12) {
  if (w == 0 || h == 0 || rgba_size / 4 / w < h) return fail(kFrameIncomplete);
  nv12.assign(nv12_size(W, H), 16);
  std::fill(nv12.begin() + static_cast<std::ptrdiff_t>(W * H), nv12.end(), 128);

  const LetterboxFit fit = letterbox_fit(W, H, w, h);
  const std::uint64_t dw = fit.drawn_width, dh = fit.drawn_height;
  if (dw == 0 || dh == 0) return ok_status();
  std::uint8_t* luma = nv12.data();
  std::uint8_t* chroma = nv12.data() + W * H;
  const bool direct = dw == w && dh == h;
  const std::vector<Tap> cols = direct ? std::vector<Tap>{} : taps(dw, w);
  const std::vector<Tap> rows = direct ? std::vector<Tap>{} : taps(dh, h);

  auto source = [&](std::uint64_t c, std::uint64_t r) { return rgba + (r * w + c) * 4; };
  auto interpolate = [&](std::uint64_t i, std::uint64_t j) {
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
  auto direct_pixel = [&](std::uint64_t i, std::uint64_t j) {
    const std::uint8_t* p = source(i, j);
    return Rgb{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  };

  // One 2 x 2 block at a time: four luma values and the block's one chroma pair, for the rows
  // [row_begin, row_end) of the drawn picture (both even).
  auto draw = [&](auto&& sample, std::uint64_t row_begin, std::uint64_t row_end) {
    for (std::uint64_t j = row_begin; j < row_end; j += 2) {
      std::uint8_t* luma_top = luma + (fit.y0 + j) * W + fit.x0;
      std::uint8_t* luma_bottom = luma_top + W;
      std::uint8_t* uv = chroma + ((fit.y0 + j) / 2) * W + fit.x0;
      for (std::uint64_t i = 0; i < dw; i += 2) {
        const Rgb px[4] = {sample(i, j), sample(i + 1, j), sample(i, j + 1), sample(i + 1, j + 1)};
        std::uint8_t* out[4] = {luma_top + i, luma_top + i + 1, luma_bottom + i, luma_bottom + i + 1};
        Rgb sum;
        for (int k = 0; k < 4; ++k) {
          const Rgb& p = px[k];
          *out[k] = clamp_round(((kYr * p.r + 16.0f) + kYg * p.g) + kYb * p.b, 16.0f, 235.0f);
          sum.r = sum.r + p.r;
          sum.g = sum.g + p.g;
          sum.b = sum.b + p.b;
        }
        const float r = sum.r * 0.25f, g = sum.g * 0.25f, b = sum.b * 0.25f;
        uv[i] = clamp_round(((kUr * r + 128.0f) - kUg * g) + kUb * b, 16.0f, 240.0f);
        uv[i + 1] = clamp_round(((kVr * r + 128.0f) - kVg * g) - kVb * b, 16.0f, 240.0f);
      }
    }
  };
  // Every output byte depends only on its own block, so bands of rows are drawn side by side on a
  // few threads with the very same arithmetic: the bytes do not change, the frame time does.
  auto draw_rows = [&](std::uint64_t row_begin, std::uint64_t row_end) {
    if (direct) {
      draw(direct_pixel, row_begin, row_end);
    } else {
      draw(interpolate, row_begin, row_end);
    }
  };
  const std::uint64_t blocks = dh / 2;
  const std::uint64_t bands = std::min<std::uint64_t>(kConversionBands, std::max<std::uint64_t>(1, blocks / 64));
  std::vector<std::thread> helpers;
  std::uint64_t inline_from = 0;
  for (std::uint64_t band = 1; band < bands; ++band) {
    const std::uint64_t begin = blocks * band / bands * 2;
    const std::uint64_t end = blocks * (band + 1) / bands * 2;
    try {
      helpers.emplace_back(draw_rows, begin, end);
    } catch (const std::system_error&) {
      // No thread to be had: this band and the ones after it are drawn here.
      inline_from = begin;
      break;
    }
  }
  const std::uint64_t first_end = bands > 1 ? blocks / bands * 2 : dh;
  draw_rows(0, first_end);
  if (inline_from != 0) draw_rows(inline_from, dh);
  for (std::thread& helper : helpers) helper.join();
  return ok_status();
}

}  // namespace lumenark::encoder
