/*
 * Compares the embedded window icon byte by byte with the PNG named in the asset manifest, decoded
 * by gdk-pixbuf, and then checks that the generated context carries the same pixels.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "embedded_config/embedded_assets.h"

namespace brindlex {
namespace {

// A manifest without a "window_icon" key gives an empty path, which the test takes as a build
// without an icon.
std::string manifest_icon_path() {
  std::ifstream in(BRINDLEX_ASSET_MANIFEST);
  std::ostringstream s;
  s << in.rdbuf();
  return nlohmann::json::parse(s.str()).value("window_icon", std::string());
}

TEST(WindowIcon, IsTheApplicationIconsSmallImageWithStraightAlpha) {
  const std::string path = manifest_icon_path();
  const WindowIcon icon = embedded_window_icon();
  if (path.empty()) {
    EXPECT_EQ(icon.width, 0u);
    GTEST_SKIP() << "this build has no icons/32x32.png";
  }
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);

  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(path.c_str(), &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(png), 4);
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* pixels = gdk_pixbuf_read_pixels(png);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32 * 4; ++x) {
      // The embedded rows are packed at 32 * 4 = 128 bytes, so row 1 starts at index 128. The
      // pixbuf may pad its rows, hence its own stride.
      ASSERT_EQ(icon.rgba[static_cast<std::size_t>(y * 128 + x)], pixels[y * stride + x]) << "row " << y;
    }
  }
  g_object_unref(png);
  // gdk-pixbuf keeps PNG colours unpremultiplied, so equality shows straight alpha.
  EXPECT_EQ(generate_context(EMBEDDED_ASSETS, embedded_window_icon()).default_window_icon.rgba, icon.rgba);
}

}  // namespace
}  // namespace brindlex
