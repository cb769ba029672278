/*
 * Turns a raw RGBA picture into a GdkPixbuf and, through that pixbuf, into a PNG file; the copy is
 * checked against the picture's size first.
 */
#include "platform/desktop/rgba_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/desktop/glib_error.h"

namespace kavro {

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  if (!image.valid()) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  if (pixbuf == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) {
    // The pixbuf's rows may be padded beyond width * 4 bytes while the source rows are packed, so
    // each row lands at its own stride offset.
    std::memcpy(rows + static_cast<std::size_t>(y) * stride, image.pixels.data() + y * row_bytes, row_bytes);
  }
  return pixbuf;
}

Status write_png(const std::filesystem::path& file, const RgbaImage& image) {
  GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
  if (pixbuf == nullptr) return fail("the picture's size does not match its pixels");
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  // Dropped before the result is checked, so a failed save frees the copy too.
  g_object_unref(pixbuf);
  if (!saved) return fail(take_error(error));
  return {};
}

}  // namespace kavro
