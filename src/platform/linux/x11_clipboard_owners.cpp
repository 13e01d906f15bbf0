#include "platform/linux/x11_clipboard_owners.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <glib-unix.h>
#include <xcb/xcb.h>
// Xlib defines Status as a macro; from here on it is ours.
#undef Status

#include <cstdint>
#include <utility>

namespace brindlex::platform {

struct ClipboardOwnerWatch::Connection {
  Display* display = nullptr;
  Atom clipboard = None;
  Atom manager = None;  // CLIPBOARD_MANAGER: owned by a clipboard manager that follows the freedesktop convention
  int event_base = 0;
  XID client_mask = 0;  // the part of a resource id that names the client that made it
  XID own_client = 0;   // that part for the windows of this program's clipboard connection
  guint source = 0;

  bool tracking = false;      // false until this program took the clipboard, and after a failed take
  bool awaiting_own = false;  // our own take has not been reported yet
  Time own_time = 0;          // server time of our own take
  Since since = Since::replaced;
  Clock clock;                               // unset: server times count
  std::chrono::milliseconds own_clocked{0};  // with `clock`: when our own take was read

  ~Connection() {
    if (source != 0) g_source_remove(source);
    if (display != nullptr) XCloseDisplay(display);
  }

  bool ours(Window window) const { return (window & ~client_mask) == own_client; }

  bool announced_manager(Window window) const {
    const Window manager_owner = XGetSelectionOwner(display, manager);
    return manager_owner != None && (manager_owner & ~client_mask) == (window & ~client_mask);
  }

  void note(const XFixesSelectionNotifyEvent& change) {
    if (change.selection != clipboard || !tracking) return;
    const bool set = change.subtype == XFixesSetSelectionOwnerNotify && change.owner != None;
    if (set && ours(change.owner)) {
      if (awaiting_own) {
        awaiting_own = false;
        own_time = change.timestamp;
        if (clock) own_clocked = clock();
        since = Since::own;
      } else {
        since = Since::replaced;  // another part of this program copied
      }
      return;
    }
    // Something before our own take was reported late; whatever follows ours decides.
    if (awaiting_own || since == Since::replaced) {
      since = Since::replaced;
      return;
    }
    if (!set) {  // the owner went away: the clipboard is empty
      since = Since::replaced;
      return;
    }
    const auto after_ours = clock ? clock() - own_clocked
                                  : std::chrono::milliseconds(static_cast<std::uint32_t>(change.timestamp - own_time));
    since =
        announced_manager(change.owner) || after_ours <= kManagerTakeoverWindow ? Since::manager_copy : Since::replaced;
  }

  void drain() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == event_base + XFixesSelectionNotify) {
        note(*reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event));
      }
    }
  }

  // Every change the server made before now is in the queue after one round trip.
  void catch_up() {
    XSync(display, False);
    drain();
  }
};

std::unique_ptr<ClipboardOwnerWatch> ClipboardOwnerWatch::open(void* own_connection, Clock clock) {
  auto* own = static_cast<Display*>(own_connection);
  if (own == nullptr) return nullptr;
  auto connection = std::make_unique<Connection>();
  connection->clock = std::move(clock);
  connection->display = XOpenDisplay(DisplayString(own));
  if (connection->display == nullptr) return nullptr;
  Display* display = connection->display;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(display, &connection->event_base, &error_base) ||
      !XFixesQueryVersion(display, &major, &minor) || major < 1) {
    return nullptr;
  }
  connection->clipboard = XInternAtom(display, "CLIPBOARD", False);
  connection->manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  connection->client_mask = xcb_get_setup(XGetXCBConnection(display))->resource_id_mask;
  connection->own_client = xcb_get_setup(XGetXCBConnection(own))->resource_id_base & ~connection->client_mask;
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), connection->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(display, False);
  // Read notifications as they come, so that they never pile up between two questions.
  connection->source = g_unix_fd_add(
      ConnectionNumber(display), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<Connection*>(data)->drain();
        return G_SOURCE_CONTINUE;
      },
      connection.get());
  return std::unique_ptr<ClipboardOwnerWatch>(new ClipboardOwnerWatch(std::move(connection)));
}

ClipboardOwnerWatch::ClipboardOwnerWatch(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

ClipboardOwnerWatch::~ClipboardOwnerWatch() = default;

void ClipboardOwnerWatch::before_own_set() {
  connection_->catch_up();
  connection_->tracking = false;
}

void ClipboardOwnerWatch::after_own_set(bool taken) {
  if (!taken) return;
  connection_->tracking = true;
  connection_->awaiting_own = true;
  connection_->since = Since::own;
  connection_->catch_up();
}

ClipboardOwnerWatch::Since ClipboardOwnerWatch::since_own_set() {
  connection_->catch_up();
  return connection_->tracking ? connection_->since : Since::replaced;
}

}  // namespace brindlex::platform
