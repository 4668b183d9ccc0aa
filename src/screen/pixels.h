// Pixel conversion shared by the window capture and the screen capture: X11's 32-bit pixels (bytes B,
// G, R, unused/alpha on a little-endian server) to RGBA with alpha 255. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenark::screen {

// Converts the `width` x `height` rectangle at (`x`, `y`) of a BGRX image whose rows are `stride`
// bytes apart into tightly packed RGBA in `out` (resized to width * height * 4).
// REQUIRES: the rectangle lies inside the source.
void bgrx_to_rgba(const std::uint8_t* source, std::size_t stride, std::uint32_t x, std::uint32_t y,
                  std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out);

// Pictures at least this large are written past the caches; small ones stay there for their reader.
inline constexpr std::size_t kStreamAbove = 2u << 20;

// Converts `rows` rows of `width` pixels starting at `source` (rows `stride` bytes apart) into tightly
// packed RGBA at `out`, `width` * 4 bytes a row. `past_caches` writes around the caches (for parts of
// a picture of at least kStreamAbove bytes); the rows are in memory for any thread when it answers.
void bgrx_rows_to_rgba(const std::uint8_t* source, std::size_t stride, std::uint32_t width, std::uint32_t rows,
                       std::uint8_t* out, bool past_caches);

}  // namespace lumenark::screen
