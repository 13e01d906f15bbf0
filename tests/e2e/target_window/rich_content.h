#pragma once
// What the test clipboard owner (clipboard_copier.cpp) offers besides text, so that a test can
// check what came back byte for byte.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <utility>
#include <vector>

namespace brindlex::testing {

// The formats "copyrich <text>" offers besides the text, in its order: target and bytes.
inline std::vector<std::pair<std::string, std::string>> rich_formats(const std::string& text) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 600; ++i) png.push_back(static_cast<char>((i * 37 + static_cast<int>(text.size())) & 0xff));
  return {{"text/html", "<b>" + text + "</b>"},
          {"image/png", png},
          {"text/uri-list", "file:///tmp/" + text + "\r\n"},
          {"x-special/gnome-copied-files", "copy\nfile:///tmp/" + text}};
}

// The pixel at (x, y) of the test image: RGB, every pixel different.
inline void image_pixel(int x, int y, guchar* rgb) {
  rgb[0] = static_cast<guchar>(x * 16);
  rgb[1] = static_cast<guchar>(y * 16);
  rgb[2] = static_cast<guchar>((x + y) * 8 + 1);
}

// The test image, width×height, RGB without alpha.
inline GdkPixbuf* test_image(int width, int height) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(image);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image_pixel(x, y, pixels + y * stride + x * 3);
  }
  return image;
}

}  // namespace brindlex::testing
