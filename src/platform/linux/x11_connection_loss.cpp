/*
 * Keeps one list of displays whose I/O errors are absorbed, and installs a process-wide handler
 * when the first of them is watched. For a listed display the handler returns, so Xlib moves on to
 * that display's exit handler; for an unlisted one it calls the handler that was there before.
 */
#include "platform/linux/x11_connection_loss.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace brindlex::platform {
namespace {

std::mutex mutex;
XIOErrorHandler handler_before = nullptr;

std::vector<Display*>& watched() {
  static std::vector<Display*> displays;
  return displays;
}

int on_io_error(Display* display) {
  XIOErrorHandler before = nullptr;
  {
    std::lock_guard lock(mutex);
    const auto& ours = watched();
    if (std::find(ours.begin(), ours.end(), display) != ours.end()) return 0;  // the exit handler follows
    before = handler_before;
  }
  return before != nullptr ? before(display) : 0;
}

}  // namespace

void watch_connection_loss(_XDisplay* display, void (*on_lost)(_XDisplay*, void*), void* userdata) {
  {
    std::lock_guard lock(mutex);
    watched().push_back(display);
    // Installed once: a second XSetIOErrorHandler would return on_io_error itself, and forwarding
    // to that would recurse.
    if (handler_before == nullptr) handler_before = XSetIOErrorHandler(&on_io_error);
  }
  XSetIOErrorExitHandler(display, on_lost, userdata);
}

void forget_connection(_XDisplay* display) {
  std::lock_guard lock(mutex);
  auto& ours = watched();
  ours.erase(std::remove(ours.begin(), ours.end(), display), ours.end());
}

void keep_lost_display(_XDisplay* display) {
  static std::mutex lost_mutex;
  static std::vector<Display*> lost;  // a deliberate, one-off leak per lost connection
  std::lock_guard lock(lost_mutex);
  lost.push_back(display);
}

}  // namespace brindlex::platform
