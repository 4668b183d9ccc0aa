/*
 * Turns the embedded PNG into plain RGBA pixels, with gdk-pixbuf decoding and scaling and GTK
 * naming the target size. The default path asks GTK for the size, fetches the image from the
 * bundle and passes both to the converter. A size GTK cannot give travels as zero and becomes 32
 * there; a missing or undecodable image ends in a logged warning and an empty answer.
 */
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "config/assets.h"
#include "config/icon.h"
#include "shell/plugins/log/log.h"

namespace lumenark::config {

std::shared_ptr<const AssetBundle> embedded_icon_bundle();

Result<RgbaImage> make_window_icon(std::span<const std::uint8_t> encoded, int metric_width, int metric_height) {
  int width = metric_width < 1 ? 32 : metric_width;
  int height = metric_height < 1 ? 32 : metric_height;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // Closing tells the loader that no more bytes will come, so a truncated image may fail only
  // there; both calls must succeed before the pixbuf is read.
  if (!gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    std::string text = error ? error->message : "the image does not decode";
    if (error) g_error_free(error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail(text);
  }
  GdkPixbuf* source = gdk_pixbuf_loader_get_pixbuf(loader);
  if (source == nullptr) {
    g_object_unref(loader);
    return fail("the image does not decode");
  }
  // `source` belongs to the loader, while the scaled copy is a new object, so the loader can be
  // released straight after this.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
  g_object_unref(loader);
  if (scaled == nullptr) return fail("the image cannot be scaled");
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
  g_object_unref(scaled);
  if (with_alpha == nullptr) return fail("the image has no usable pixels");

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
  int stride = gdk_pixbuf_get_rowstride(with_alpha);
  for (int y = 0; y < height; ++y) {
    // Source rows may be padded, so reading steps by the stride and writing by width * 4: at width
    // 48, row 2 lands at byte 384.
    std::copy(pixels + static_cast<std::size_t>(y) * stride, pixels + static_cast<std::size_t>(y) * stride + width * 4,
              image.rgba.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
  }
  g_object_unref(with_alpha);
  return image;
}

void system_large_icon_size(int& width, int& height) {
  width = 0;
  height = 0;
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DIALOG, &width, &height)) {
    width = 0;
    height = 0;
  }
}

std::optional<RgbaImage> load_default_window_icon() {
  int width = 0, height = 0;
  system_large_icon_size(width, height);
  auto encoded = embedded_icon_bundle()->asset_get("/app-icon.png");
  Result<RgbaImage> icon = encoded ? make_window_icon(*encoded, width, height)
                                   : Result<RgbaImage>(fail("the icon image is missing"));
  if (!icon.ok()) {
    log::warn("config", "failed to load the default window icon from the application icon resource: " +
                            icon.message());
    return std::nullopt;
  }
  return std::move(icon).value();
}

}  // namespace lumenark::config
