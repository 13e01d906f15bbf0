/*
 * Forwards to XInitThreads, which sets up Xlib's internal locks.
 */
#include "platform/linux/x11_threads.h"

#include <X11/Xlib.h>

namespace brindlex::platform {

void init_x11_threads() { XInitThreads(); }

}  // namespace brindlex::platform
