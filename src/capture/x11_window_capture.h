// The picture of one top-level window from the X server's own copy of it (XComposite), whatever
// covers it: the window manager's frame included, as 32-bit BGRX rows. The client area's place inside
// that picture comes from the window manager's frame extents. One capture belongs to the thread that
// started it, which has its own X connection. The picture comes through a shared-memory segment
// (MIT-SHM, one kept for the window's size) where the server offers it, else over the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "screen/x11_connection.h"

namespace lumenark::capture {

// One picture of the frame: `stride` bytes a row, pixels B, G, R, unused. Through shared memory the
// bytes are the segment's and stay valid until the next call of next_frame.
struct BgrxFrame {
  std::shared_ptr<const void> storage;  // owns the bytes
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

// Where the client area lies: the frame's top-left on the desktop (as the window manager's extents
// place it), the client area's top-left and its size.
struct ClientPlacement {
  std::int32_t frame_left = 0;
  std::int32_t frame_top = 0;
  std::int32_t client_x = 0;
  std::int32_t client_y = 0;
  std::uint32_t client_width = 0;
  std::uint32_t client_height = 0;
};

// How the pictures travel from the server.
enum class PictureTransport { kSharedMemory = 1, kSocket };

class X11WindowCapture {
 public:
  // Starts capturing the top-level window whose client window is `window_id`: opens a connection,
  // checks XComposite (0.2 or later) and redirects the frame. An error text when any of it fails.
  // `wanted` kSocket reads every picture over the connection even where shared memory would do.
  [[nodiscard]] static Result<std::unique_ptr<X11WindowCapture>> start(
      std::uint64_t window_id, PictureTransport wanted = PictureTransport::kSharedMemory);
  ~X11WindowCapture();
  X11WindowCapture(const X11WindowCapture&) = delete;
  X11WindowCapture& operator=(const X11WindowCapture&) = delete;

  // Whether the client window still exists.
  bool window_exists();

  // Rows [first, first + count) of `frame` are in place. `frame` is the picture next_frame is about to
  // answer; its bytes outside those rows may not be there yet.
  using RowsArrived = std::function<void(const BgrxFrame& frame, std::uint32_t first, std::uint32_t count)>;

  // The next picture. Empty (no error) when there is none this time: the window is not mapped (e.g.
  // minimized), or its size changed, in which case the server's copy is named anew and the next call
  // has the new size. An error text when the server refuses the picture.
  // Before it answers a picture, `rows_arrived` (when given) sees all of its rows, in bands from the
  // top, as they come: through shared memory the server writes the picture a band at a time, so the
  // caller works on one band while the next is written. After a band the server refused, the whole
  // picture comes again as one band (rows seen twice: the last seen are the picture's).
  // With `placement`, the client area's placement is asked for in the same trip to the server and
  // stored there before the first rows arrive (left empty when no picture comes).
  [[nodiscard]] Result<std::optional<BgrxFrame>> next_frame(
      const RowsArrived& rows_arrived = {}, std::optional<Result<ClientPlacement>>* placement = nullptr);

  // The client area's placement now; an error text when the window cannot be asked.
  [[nodiscard]] Result<ClientPlacement> client_placement();

  // How often the server's copy has been named (once at start, once per size change).
  std::uint32_t pixmaps_named() const { return pixmaps_named_; }

  // How the last picture came (kSharedMemory until shared memory has failed or where it is missing).
  PictureTransport transport() const { return shm_ ? PictureTransport::kSharedMemory : PictureTransport::kSocket; }

 private:
  struct Segment;
  X11WindowCapture(std::unique_ptr<screen::X11Connection> connection, std::uint32_t client, std::uint32_t frame);
  Result<std::optional<BgrxFrame>> read_over_socket(const RowsArrived& rows_arrived);
  Result<std::optional<BgrxFrame>> read_shared(const RowsArrived& rows_arrived);
  bool ensure_segment(std::size_t size);
  void drop_segment();
  Status name_pixmap();
  Status follow_frame(std::uint32_t frame);
  void free_pixmap();

  std::unique_ptr<screen::X11Connection> connection_;
  std::uint32_t client_;
  std::uint32_t frame_;
  std::uint32_t pixmap_ = 0;  // 0 while none is named
  std::uint32_t pixmap_width_ = 0;
  std::uint32_t pixmap_height_ = 0;
  std::uint8_t depth_ = 24;
  std::uint32_t border_ = 0;  // the frame's X border, part of the server's copy on every side
  std::uint32_t pixmaps_named_ = 0;
  bool shm_ = false;                  // shared memory is in use
  std::unique_ptr<Segment> segment_;  // for the current size; made on the first picture
};

}  // namespace lumenark::capture
