#include "program/window_picture.h"

#include <algorithm>
#include <system_error>

#include "program/client_crop.h"
#include "screen/pixels.h"

namespace lumenark::program {

BandWorkers::BandWorkers(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; with none, the capture thread converts by itself
    }
  }
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BandWorkers::submit(std::function<void()> job) {
  if (threads_.empty()) return job();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void BandWorkers::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
}

void BandWorkers::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // quitting with nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    lock.lock();
    --busy_;
    if (jobs_.empty() && busy_ == 0) done_.notify_all();
  }
}

std::shared_ptr<std::vector<std::uint8_t>> WindowPictureReader::take_buffer() {
  for (auto& buffer : buffers_) {
    if (buffer.use_count() == 1) return buffer;
  }
  auto fresh = std::make_shared<std::vector<std::uint8_t>>();
  if (buffers_.size() < kKept) buffers_.push_back(fresh);
  return fresh;
}

Result<std::optional<WindowPicture>> WindowPictureReader::next(capture::X11WindowCapture& capture) {
  // The placement comes in the same trip as the frame, before its first band: the crop must be known then.
  std::optional<Result<capture::ClientPlacement>> placement;
  std::optional<CropRect> crop;
  std::shared_ptr<std::vector<std::uint8_t>> buffer;
  std::uint32_t next_row = 0;
  auto frame = capture.next_frame([&](const capture::BgrxFrame& f, std::uint32_t first, std::uint32_t count) {
    if (!crop) {
      if (placement && placement->ok()) crop = window_client_crop(**placement, f.width, f.height);
      if (!crop) crop = CropRect{0, 0, f.width & ~1u, f.height & ~1u};
      if (crop->width == 0 || crop->height == 0) return;
      buffer = take_buffer();
      buffer->resize(std::size_t{crop->width} * crop->height * 4);
    }
    if (!buffer) return;
    // Rows that come again (the whole picture after a refused band) must land after the first ones.
    if (first < next_row) workers_.wait();
    next_row = first + count;
    const std::uint32_t from = std::max(first, crop->y);
    const std::uint32_t to = std::min(first + count, crop->y + crop->height);
    if (from >= to) return;
    const std::size_t row_bytes = std::size_t{crop->width} * 4;
    const std::uint8_t* in = f.data + from * f.stride + std::size_t{crop->x} * 4;
    std::uint8_t* out = buffer->data() + (from - crop->y) * row_bytes;
    const bool past_caches = buffer->size() >= screen::kStreamAbove;
    workers_.submit([in, stride = f.stride, width = crop->width, rows = to - from, out, past_caches] {
      screen::bgrx_rows_to_rgba(in, stride, width, rows, out, past_caches);
    });
  }, &placement);
  // Every band is converted before the segment is written again or the picture handed on.
  workers_.wait();
  if (!frame.ok()) return frame.error();
  if (!*frame || !buffer) return std::optional<WindowPicture>();
  return std::optional<WindowPicture>(WindowPicture{std::move(buffer), crop->width, crop->height});
}

}  // namespace lumenark::program
