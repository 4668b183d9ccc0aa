// Picture conversion for the H.264 encoder: fits an RGBA frame of any size into the stream size with
// black bars and converts it to NV12 with BT.709 limited-range coefficients. Pure functions of their
// inputs; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"

namespace lumenark::encoder {

inline constexpr char kFrameIncomplete[] = "the captured frame is incomplete";

// Where a w x h frame lands inside a W x H picture: drawn size (even) and top-left corner (even).
// A drawn size of 0 in either direction means nothing is drawn.
struct LetterboxFit {
  std::uint64_t x0 = 0;
  std::uint64_t y0 = 0;
  std::uint64_t drawn_width = 0;
  std::uint64_t drawn_height = 0;
};

// REQUIRES: w > 0, h > 0, W and H even.
LetterboxFit letterbox_fit(std::uint64_t W, std::uint64_t H, std::uint64_t w, std::uint64_t h);

// NV12 bytes of a W x H picture: W x H luma bytes, then W x H / 2 interleaved U, V bytes.
std::size_t nv12_size(std::uint64_t W, std::uint64_t H);

// The code that does the conversion. Every kernel gives the very same bytes; the vector ones only
// sooner. A kernel the processor cannot run is replaced by the best one it can.
enum class PictureKernel { kBest = 0, kScalar, kSse41, kAvx2 };

// Whether this processor runs `kernel` (kBest and kScalar always).
bool picture_kernel_supported(PictureKernel kernel);

struct ConversionOptions {
  PictureKernel kernel = PictureKernel::kBest;
  // Bands of rows converted side by side, the calling thread included; 0 picks a few (at most 4),
  // as many as the picture's height warrants.
  unsigned threads = 0;
};

// Fills `nv12` (resized to nv12_size) with the frame fitted into W x H. Fails with kFrameIncomplete
// when w or h is 0 or `rgba` holds fewer than w x h x 4 bytes; `nv12` is then untouched. A buffer
// that already has the right size is reused as it is.
// REQUIRES: W and H even.
[[nodiscard]] Status rgba_to_nv12(const std::uint8_t* rgba, std::size_t rgba_size, std::uint64_t w, std::uint64_t h,
                                  std::uint64_t W, std::uint64_t H, std::vector<std::uint8_t>& nv12,
                                  const ConversionOptions& options = {});

}  // namespace lumenark::encoder
