#pragma once
// The bounding shape of a window's X window, set through the X Shape extension itself: a shape
// handed to GDK for an unmapped toplevel did not always reach the X server.
#include <gdk/gdk.h>

namespace brindlex::platform {

// Cuts the X window of `window` to `shape` (in the window's own coordinates); null takes the cut
// away. Nothing happens for a window that has no X window.
void set_x_window_shape(GdkWindow* window, const cairo_region_t* shape);

}  // namespace brindlex::platform
