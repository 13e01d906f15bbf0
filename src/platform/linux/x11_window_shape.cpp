/*
 * Sends a region straight to the X server as a window's bounding shape, scaled from GDK's units to
 * X pixels.
 */
#include "platform/linux/x11_window_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <vector>

namespace brindlex::platform {

void set_x_window_shape(GdkWindow* window, const cairo_region_t* shape) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const ::Window xid = GDK_WINDOW_XID(window);
  if (!shape) {
    // A mask of None restores the default unshaped window. An empty region is different: it sends
    // zero rectangles and leaves nothing of the window.
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    // GDK's coordinates are logical pixels; the X window's are the screen's.
    const int scale = gdk_window_get_scale_factor(window);
    std::vector<XRectangle> rectangles;
    for (int i = 0; i < cairo_region_num_rectangles(shape); ++i) {
      cairo_rectangle_int_t r{};
      cairo_region_get_rectangle(shape, i, &r);
      // At scale 2, a rectangle at 10,5 of 100x40 becomes one at 20,10 of 200x80.
      rectangles.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                            static_cast<unsigned short>(r.width * scale),
                            static_cast<unsigned short>(r.height * scale)});
    }
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                            ShapeSet, Unsorted);
  }
  XFlush(display);
}

}  // namespace brindlex::platform
