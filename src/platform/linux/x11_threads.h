#pragma once

namespace brindlex::platform {

// Makes Xlib safe for several threads; first thing in the process, before GTK opens the display.
void init_x11_threads();

}  // namespace brindlex::platform
