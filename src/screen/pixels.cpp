#include "screen/pixels.h"

#include <cstring>

namespace lumenark::screen {

void bgrx_to_rgba(const std::uint8_t* source, std::size_t stride, std::uint32_t x, std::uint32_t y,
                  std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* dst = out.data();
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* row = source + (static_cast<std::size_t>(y) + r) * stride + static_cast<std::size_t>(x) * 4;
    std::uint8_t* out_row = dst + static_cast<std::size_t>(r) * width * 4;
    // Word-wise so the compiler vectorises it; memcpy keeps it free of alignment assumptions.
    for (std::uint32_t c = 0; c < width; ++c) {
      std::uint32_t v;
      std::memcpy(&v, row + c * 4, 4);
      const std::uint32_t rgba = 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
      std::memcpy(out_row + c * 4, &rgba, 4);
    }
  }
}

}  // namespace lumenark::screen
