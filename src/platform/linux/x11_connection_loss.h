#pragma once
// Losing the X server ends one of our own X connections, never the process. Xlib's default I/O
// error handler prints "X connection to … broken" and exits, and GDK's does the same for its
// display; one process-wide handler lets the losses of our connections through to their own
// exit handlers and hands any other display's to the handler that was there before.
struct _XDisplay;  // Xlib's Display

namespace brindlex::platform {

// From now on a broken `display` calls on_lost(display, userdata) on the thread that found it
// broken, and the Xlib call that found it returns.
void watch_connection_loss(_XDisplay* display, void (*on_lost)(_XDisplay*, void*), void* userdata);

// Before a display whose connection is still good is closed.
void forget_connection(_XDisplay* display);

// A display whose connection broke: XCloseDisplay would run into the I/O error again (and
// Xlib's default handler exits on the second one), so it is kept, unfreed and reachable.
void keep_lost_display(_XDisplay* display);

}  // namespace brindlex::platform
