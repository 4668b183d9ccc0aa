/*
 * Turns one captured frame into a cropped RGBA picture while its bands arrive. The first band
 * fixes the crop and takes a buffer, and each band then fills in its own rows. The finished buffer
 * leaves as shared bytes.
 */
#include "program/window_picture.h"

#include <algorithm>

#include "program/client_crop.h"
#include "screen/pixels.h"

namespace lumenark::program {

std::shared_ptr<std::vector<std::uint8_t>> WindowPictureReader::take_buffer() {
  for (auto& buffer : buffers_) {
    if (buffer.use_count() == 1) return buffer;
  }
  auto fresh = std::make_shared<std::vector<std::uint8_t>>();
  // While all four pooled buffers are held elsewhere, a further one is handed out unpooled and
  // freed with its last holder.
  if (buffers_.size() < kKept) buffers_.push_back(fresh);
  return fresh;
}

Result<std::optional<WindowPicture>> WindowPictureReader::next(capture::X11WindowCapture& capture) {
  // The placement comes in the same trip as the frame, before its first band: the crop must be known then.
  std::optional<Result<capture::ClientPlacement>> placement;
  std::optional<CropRect> crop;
  std::shared_ptr<std::vector<std::uint8_t>> buffer;
  auto frame = capture.next_frame([&](const capture::BgrxFrame& f, std::uint32_t first, std::uint32_t count) {
    if (!crop) {
      if (placement && placement->ok()) crop = window_client_crop(**placement, f.width, f.height);
      // Clearing the low bit rounds down to even: 1281 by 721 becomes 1280 by 720, and a width of
      // 1 becomes 0, which leaves no picture.
      if (!crop) crop = CropRect{0, 0, f.width & ~1u, f.height & ~1u};
      if (crop->width == 0 || crop->height == 0) return;
      buffer = take_buffer();
      buffer->resize(std::size_t{crop->width} * crop->height * 4);
    }
    if (!buffer) return;
    // Clips the band to the crop: with crop y 30, a band of rows 0 to 63 gives 30 to 64, so 34
    // rows land at the buffer's top.
    const std::uint32_t from = std::max(first, crop->y);
    const std::uint32_t to = std::min(first + count, crop->y + crop->height);
    if (from >= to) return;
    const std::size_t row_bytes = std::size_t{crop->width} * 4;
    screen::bgrx_rows_to_rgba(f.data + from * f.stride + std::size_t{crop->x} * 4, f.stride, crop->width, to - from,
                              buffer->data() + (from - crop->y) * row_bytes, buffer->size() >= screen::kStreamAbove);
  }, &placement);
  if (!frame.ok()) return frame.error();
  if (!*frame || !buffer) return std::optional<WindowPicture>();
  return std::optional<WindowPicture>(WindowPicture{std::move(buffer), crop->width, crop->height});
}

}  // namespace lumenark::program
