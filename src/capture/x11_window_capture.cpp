#include "capture/x11_window_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include "screen/x11_windows.h"

namespace lumenark::capture {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::string take_error(std::string_view request, xcb_generic_error_t* error) {
  std::string text = screen::x11_error_text(request, error);
  std::free(error);
  return text;
}

}  // namespace

// A System V segment attached to us and to the server. Marked for removal as soon as both have it,
// so it goes away with the process whatever happens.
struct X11WindowCapture::Segment {
  xcb_connection_t* connection = nullptr;
  xcb_shm_seg_t id = 0;
  std::uint8_t* address = nullptr;
  std::size_t size = 0;

  ~Segment() {
    if (id != 0) xcb_shm_detach(connection, id);
    if (address != nullptr) shmdt(address);
  }
};

Result<std::unique_ptr<X11WindowCapture>> X11WindowCapture::start(std::uint64_t window_id, PictureTransport wanted) {
  if (window_id == 0 || window_id > 0xffffffffu) return fail("Not an X11 window id");
  auto connection = screen::X11Connection::open();
  if (!connection.ok()) return connection.error();
  xcb_connection_t* c = (*connection)->raw();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
  if (!ext || !ext->present) return fail("The X server has no Composite extension");
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), &error), &std::free);
  if (!version) return fail(take_error("CompositeQueryVersion", error));
  if (version->major_version == 0 && version->minor_version < 2) {
    return fail("The X server's Composite extension is too old");
  }
  const auto client = static_cast<std::uint32_t>(window_id);
  auto frame = (*connection)->top_level(client);
  if (!frame.ok()) return frame.error();
  // Automatic redirection keeps the screen as it is and gives us the window's own copy.
  if (auto* e = xcb_request_check(c, xcb_composite_redirect_window_checked(c, *frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    return fail(take_error("CompositeRedirectWindow", e));
  }
  std::unique_ptr<X11WindowCapture> capture(new X11WindowCapture(std::move(*connection), client, *frame));
  if (wanted == PictureTransport::kSharedMemory) {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm && shm->present) {
      Reply<xcb_shm_query_version_reply_t> shm_version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr),
                                                       &std::free);
      capture->shm_ = shm_version != nullptr;
    }
  }
  return capture;
}

X11WindowCapture::X11WindowCapture(std::unique_ptr<screen::X11Connection> connection, std::uint32_t client,
                                   std::uint32_t frame)
    : connection_(std::move(connection)), client_(client), frame_(frame) {}

X11WindowCapture::~X11WindowCapture() {
  segment_.reset();
  free_pixmap();
  xcb_composite_unredirect_window(connection_->raw(), frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(connection_->raw());
}

Status X11WindowCapture::follow_frame(std::uint32_t frame) {
  xcb_connection_t* c = connection_->raw();
  free_pixmap();
  xcb_composite_unredirect_window(c, frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);  // may be gone already
  frame_ = frame;
  if (auto* e = xcb_request_check(c, xcb_composite_redirect_window_checked(c, frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    return fail(take_error("CompositeRedirectWindow", e));
  }
  return ok_status();
}

bool X11WindowCapture::window_exists() { return connection_->window_exists(client_); }

void X11WindowCapture::free_pixmap() {
  if (pixmap_ == 0) return;
  xcb_free_pixmap(connection_->raw(), pixmap_);
  pixmap_ = 0;
}

Status X11WindowCapture::name_pixmap() {
  xcb_connection_t* c = connection_->raw();
  free_pixmap();
  const std::uint32_t pixmap = xcb_generate_id(c);
  if (auto* e = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame_, pixmap))) {
    return fail(take_error("CompositeNameWindowPixmap", e));
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), &error), &std::free);
  if (!geometry) {
    xcb_free_pixmap(c, pixmap);
    return fail(take_error("GetGeometry", error));
  }
  pixmap_ = pixmap;
  pixmap_width_ = geometry->width;
  pixmap_height_ = geometry->height;
  depth_ = geometry->depth;
  ++pixmaps_named_;
  return ok_status();
}

namespace {

// How long the replies of one pass are waited for awake before the waits sleep: several times what
// a large picture takes, so that only a stalled server sends us to sleep.
constexpr auto kAwakeWait = std::chrono::milliseconds(4);

// The reply to `sequence` (already sent), waited for without sleeping until `until` (with no `until`,
// asleep): a reader asleep in the socket costs a wake-up with every reply, which across the checks
// and bands of a picture cost more than the reading itself. Events read on the way are dropped, as
// every pass drops them.
template <typename T>
T* reply_awake(xcb_connection_t* c, unsigned int sequence, xcb_generic_error_t** error,
               std::optional<std::chrono::steady_clock::time_point> until) {
  for (unsigned int round = 1; until; ++round) {
    void* reply = nullptr;
    if (xcb_poll_for_reply(c, sequence, &reply, error)) return static_cast<T*>(reply);
    if (xcb_connection_has_error(c)) break;
    // Reads what the socket holds without blocking; the replies in it go to their requests.
    if (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    if (round % 64 == 0 && std::chrono::steady_clock::now() > *until) break;
  }
  return static_cast<T*>(xcb_wait_for_reply(c, sequence, error));
}

// A request whose answer may turn out not to be wanted: the answer is thrown away unless taken.
class Pending {
 public:
  Pending() = default;
  Pending(xcb_connection_t* c, unsigned int sequence) : c_(c), sequence_(sequence), active_(true) {}
  Pending(Pending&& other) noexcept { *this = std::move(other); }
  Pending& operator=(Pending&& other) noexcept {
    discard();
    c_ = other.c_, sequence_ = other.sequence_, active_ = std::exchange(other.active_, false);
    return *this;
  }
  ~Pending() { discard(); }
  bool active() const { return active_; }
  unsigned int take() {
    active_ = false;
    return sequence_;
  }

 private:
  void discard() {
    if (active_) xcb_discard_reply(c_, sequence_);
    active_ = false;
  }
  xcb_connection_t* c_ = nullptr;
  unsigned int sequence_ = 0;
  bool active_ = false;
};

}  // namespace

namespace {

// Bands a picture is asked for in when the caller works on it as it comes: enough that the caller
// starts soon and the last band, the part not overlapped with the server's writing, is short. Each
// band costs the server a request and a reply of its own: measured at 1080p, 8 did better than 16
// or 32 and as well as 4.
constexpr std::uint32_t kBands = 8;

// One band of the picture asked for through shared memory: rows [first, first + count).
struct Band {
  Pending pending;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The requests behind a client placement, sent together: the client's size, its place on the
// desktop, the frame's extents, and the frame's own place (used only where there are no extents).
struct PlacementAsk {
  Pending geometry;
  Pending origin;
  Pending extents;
  Pending frame_origin;
};

PlacementAsk ask_placement(screen::X11Connection& x, std::uint32_t client, std::uint32_t frame) {
  xcb_connection_t* c = x.raw();
  PlacementAsk ask;
  const xcb_atom_t extents_name = x.atom("_NET_FRAME_EXTENTS");
  ask.geometry = Pending(c, xcb_get_geometry(c, client).sequence);
  ask.origin = Pending(c, xcb_translate_coordinates(c, client, x.root(), 0, 0).sequence);
  if (extents_name != XCB_ATOM_NONE) {
    ask.extents = Pending(c, xcb_get_property(c, 0, client, extents_name, XCB_ATOM_CARDINAL, 0, 4).sequence);
  }
  ask.frame_origin = Pending(c, xcb_translate_coordinates(c, frame, x.root(), 0, 0).sequence);
  return ask;
}

Result<ClientPlacement> answer_placement(xcb_connection_t* c, PlacementAsk& ask, std::uint32_t border,
                                         std::optional<std::chrono::steady_clock::time_point> awake_until) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(
      reply_awake<xcb_get_geometry_reply_t>(c, ask.geometry.take(), &error, awake_until), &std::free);
  if (!geometry) return fail(take_error("GetGeometry", error));
  Reply<xcb_translate_coordinates_reply_t> origin(
      reply_awake<xcb_translate_coordinates_reply_t>(c, ask.origin.take(), &error, awake_until), &std::free);
  if (!origin) return fail(take_error("TranslateCoordinates", error));
  ClientPlacement p;
  p.client_x = origin->dst_x;
  p.client_y = origin->dst_y;
  p.client_width = geometry->width;
  p.client_height = geometry->height;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> extents;  // left, top
  if (ask.extents.active()) {
    Reply<xcb_get_property_reply_t> property(
        reply_awake<xcb_get_property_reply_t>(c, ask.extents.take(), &error, awake_until), &std::free);
    std::free(error);
    error = nullptr;
    if (property && property->format == 32 && property->type == XCB_ATOM_CARDINAL &&
        xcb_get_property_value_length(property.get()) >= 16) {
      std::uint32_t values[4];
      std::memcpy(values, xcb_get_property_value(property.get()), sizeof values);
      extents = std::pair{values[0], values[2]};
    }
  }
  if (extents) {
    p.frame_left = p.client_x - static_cast<std::int32_t>(extents->first);
    p.frame_top = p.client_y - static_cast<std::int32_t>(extents->second);
  } else {
    // No extents reported: the frame (or the window itself) with its border is where the picture begins.
    Reply<xcb_translate_coordinates_reply_t> frame(
        reply_awake<xcb_translate_coordinates_reply_t>(c, ask.frame_origin.take(), &error, awake_until),
        &std::free);
    if (!frame) return fail(take_error("TranslateCoordinates", error));
    p.frame_left = frame->dst_x - static_cast<std::int32_t>(border);
    p.frame_top = frame->dst_y - static_cast<std::int32_t>(border);
  }
  return p;
}

}  // namespace

Result<std::optional<BgrxFrame>> X11WindowCapture::next_frame(const RowsArrived& rows_arrived,
                                                              std::optional<Result<ClientPlacement>>* placement) {
  xcb_connection_t* c = connection_->raw();
  xcb_generic_error_t* error = nullptr;
  // Errors of unchecked requests (an unredirect of a frame already gone) queue up as events.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
  // One trip to the server in the usual pass: the checks, and the picture at the last pass's size,
  // are asked for together; the picture is used only when the checks show that nothing changed.
  const xcb_query_tree_cookie_t tree_cookie = xcb_query_tree(c, client_);
  // The usual top level is the frame we know, right above the client, right below the root.
  Pending frame_tree_pending;
  if (frame_ != client_) frame_tree_pending = Pending(c, xcb_query_tree(c, frame_).sequence);
  Pending attributes_pending(c, xcb_get_window_attributes(c, frame_).sequence);
  Pending geometry_pending(c, xcb_get_geometry(c, frame_).sequence);
  std::optional<PlacementAsk> placement_ask;
  if (placement) placement_ask = ask_placement(*connection_, client_, frame_);
  const std::uint32_t asked_pixmap = pixmap_;
  const std::size_t stride = static_cast<std::size_t>(pixmap_width_) * 4;
  std::vector<Band> bands;
  if (shm_ && pixmap_ != 0 && segment_ && segment_->size == stride * pixmap_height_) {
    const std::uint32_t wanted = rows_arrived ? std::min(kBands, pixmap_height_) : 1;
    for (std::uint32_t k = 0; k < wanted; ++k) {
      Band band;
      band.first = static_cast<std::uint32_t>(std::uint64_t{pixmap_height_} * k / wanted);
      band.count = static_cast<std::uint32_t>(std::uint64_t{pixmap_height_} * (k + 1) / wanted) - band.first;
      band.pending = Pending(c, xcb_shm_get_image(c, pixmap_, 0, static_cast<std::int16_t>(band.first),
                                                  static_cast<std::uint16_t>(pixmap_width_),
                                                  static_cast<std::uint16_t>(band.count), ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id,
                                                  static_cast<std::uint32_t>(stride * band.first))
                                    .sequence);
      bands.push_back(std::move(band));
    }
  }

  // The window manager drops its frame when the window is hidden and makes a new one when it is
  // shown again: follow the client to its current top level.
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, tree_cookie, &error), &std::free);
  // That first reply waited for the server to wake up (asleep: awake it measured slower); the rest
  // of the trip follows close behind it.
  const auto awake_until = std::chrono::steady_clock::now() + kAwakeWait;
  if (!tree) return fail(take_error("QueryTree", error));
  std::uint32_t top = client_;
  if (tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE) {
    bool known = false;
    if (tree->parent == frame_ && frame_tree_pending.active()) {
      Reply<xcb_query_tree_reply_t> frame_tree(
          xcb_query_tree_reply(c, xcb_query_tree_cookie_t{frame_tree_pending.take()}, nullptr), &std::free);
      known = frame_tree && frame_tree->parent == frame_tree->root;
    }
    if (known) {
      top = frame_;
    } else {
      auto walked = connection_->top_level(tree->parent);
      if (!walked.ok()) return walked.error();
      top = *walked;
    }
  }
  if (top != frame_) {
    LUMENARK_RETURN_IF_ERROR(follow_frame(top));
    return std::optional<BgrxFrame>();
  }
  Reply<xcb_get_window_attributes_reply_t> attributes(
      reply_awake<xcb_get_window_attributes_reply_t>(c, attributes_pending.take(), &error, awake_until),
      &std::free);
  if (!attributes) return fail(take_error("GetWindowAttributes", error));
  // An unmapped window has no picture; the window manager maps it again when it is restored.
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    free_pixmap();
    return std::optional<BgrxFrame>();
  }
  Reply<xcb_get_geometry_reply_t> geometry(
      reply_awake<xcb_get_geometry_reply_t>(c, geometry_pending.take(), &error, awake_until), &std::free);
  if (!geometry) return fail(take_error("GetGeometry", error));
  // The server's copy holds the window's border too: compare it with the outer size.
  border_ = geometry->border_width;
  const std::uint32_t outer_width = std::uint32_t{geometry->width} + 2 * border_;
  const std::uint32_t outer_height = std::uint32_t{geometry->height} + 2 * border_;
  if (pixmap_ == 0) {
    LUMENARK_RETURN_IF_ERROR(name_pixmap());
  } else if (outer_width != pixmap_width_ || outer_height != pixmap_height_) {
    // The old copy belongs to the old size: name the new one and drop this pass.
    LUMENARK_RETURN_IF_ERROR(name_pixmap());
    return std::optional<BgrxFrame>();
  }
  if (connection_->bits_per_pixel(depth_) != 32 || !connection_->lsb_first()) {
    return fail("The window's pixel format is not supported (depth " + std::to_string(depth_) + ")");
  }
  // border_ is this pass's now, as the placement wants it.
  if (placement_ask) *placement = answer_placement(c, *placement_ask, border_, awake_until);
  if (!bands.empty() && asked_pixmap == pixmap_) {
    BgrxFrame frame;
    frame.width = pixmap_width_;
    frame.height = pixmap_height_;
    frame.stride = stride;
    frame.data = segment_->address;
    bool whole = true;
    for (Band& band : bands) {
      Reply<xcb_shm_get_image_reply_t> image(
          reply_awake<xcb_shm_get_image_reply_t>(c, band.pending.take(), &error, awake_until), &std::free);
      std::free(error);
      error = nullptr;
      if (!image || image->size < stride * band.count) {
        whole = false;  // the bands still asked for are thrown away with `bands`
        break;
      }
      if (rows_arrived) rows_arrived(frame, band.first, band.count);
    }
    if (whole) return std::optional<BgrxFrame>(std::move(frame));
    // Asked too early (or refused): asked again below on its own.
  }
  if (shm_) {
    auto shared = read_shared(rows_arrived);
    if (shared.ok()) return shared;
    // A server that takes the segment but will not fill it (another host's, for one): the socket.
    drop_segment();
    shm_ = false;
  }
  return read_over_socket(rows_arrived);
}

Result<std::optional<BgrxFrame>> X11WindowCapture::read_over_socket(const RowsArrived& rows_arrived) {
  xcb_connection_t* c = connection_->raw();
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, 0, 0,
                                        static_cast<std::uint16_t>(pixmap_width_),
                                        static_cast<std::uint16_t>(pixmap_height_), ~0u),
                          &error),
      &std::free);
  if (!image) return fail(take_error("GetImage", error));
  BgrxFrame frame;
  frame.width = pixmap_width_;
  frame.height = pixmap_height_;
  frame.stride = static_cast<std::size_t>(pixmap_width_) * 4;
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
  if (length < frame.stride * frame.height) return fail("X11 GetImage answered a short picture");
  // The picture stays in the server's reply: no copy before the conversion.
  frame.data = xcb_get_image_data(image.get());
  frame.storage = std::shared_ptr<const void>(image.release(), &std::free);
  if (rows_arrived) rows_arrived(frame, 0, frame.height);
  return std::optional<BgrxFrame>(std::move(frame));
}

void X11WindowCapture::drop_segment() { segment_.reset(); }

bool X11WindowCapture::ensure_segment(std::size_t size) {
  if (segment_ && segment_->size == size) return true;
  drop_segment();
  xcb_connection_t* c = connection_->raw();
  const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (shmid < 0) return false;
  void* address = shmat(shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(shmid, IPC_RMID, nullptr);
    return false;
  }
  auto segment = std::make_unique<Segment>();
  segment->connection = c;
  segment->address = static_cast<std::uint8_t*>(address);
  segment->size = size;
  const xcb_shm_seg_t id = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, id, static_cast<std::uint32_t>(shmid), 0));
  // Both sides have it now (or the server never will): nobody else can attach it from here on.
  shmctl(shmid, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    return false;
  }
  segment->id = id;
  segment_ = std::move(segment);
  return true;
}

Result<std::optional<BgrxFrame>> X11WindowCapture::read_shared(const RowsArrived& rows_arrived) {
  const std::size_t stride = static_cast<std::size_t>(pixmap_width_) * 4;
  const std::size_t size = stride * pixmap_height_;
  if (!ensure_segment(size)) return fail("no shared memory");
  xcb_connection_t* c = connection_->raw();
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> image(
      xcb_shm_get_image_reply(c,
                              xcb_shm_get_image(c, pixmap_, 0, 0, static_cast<std::uint16_t>(pixmap_width_),
                                                static_cast<std::uint16_t>(pixmap_height_), ~0u,
                                                XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id, 0),
                              &error),
      &std::free);
  if (!image) return fail(take_error("ShmGetImage", error));
  if (image->size < size) return fail("X11 ShmGetImage answered a short picture");
  BgrxFrame frame;
  frame.width = pixmap_width_;
  frame.height = pixmap_height_;
  frame.stride = stride;
  frame.data = segment_->address;
  if (rows_arrived) rows_arrived(frame, 0, frame.height);
  return std::optional<BgrxFrame>(std::move(frame));
}

Result<ClientPlacement> X11WindowCapture::client_placement() {
  PlacementAsk ask = ask_placement(*connection_, client_, frame_);
  return answer_placement(connection_->raw(), ask, border_, std::nullopt);
}

}  // namespace lumenark::capture
