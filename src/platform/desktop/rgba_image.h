#pragma once
// A picture as raw pixels: 4 bytes a pixel in the order red, green, blue,
// alpha (straight, not premultiplied), rows from top to bottom.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace kavro {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes

  bool valid() const {
    return width > 0 && height > 0 && pixels.size() == static_cast<std::size_t>(width) * height * 4;
  }
};

// A new pixbuf with a copy of the pixels (unref it); null for an image
// whose size and pixel count disagree.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image);

// Writes the image as a PNG file.
Status write_png(const std::filesystem::path& file, const RgbaImage& image);

}  // namespace kavro
