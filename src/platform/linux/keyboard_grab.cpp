// The keyboard grab of a window: taken while the main window reads a new hotkey, ended on
// request or when the window hides, its page goes, another grab breaks it or the focus moves away.
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is brindlex::Status

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/linux/gtk_shell_impl.h"

namespace brindlex::platform {

namespace {
constexpr guint kFocusWatchMillis = 100;
}  // namespace

void GtkShell::Impl::end_keyboard_grab(const Window* window, bool lost) {
  if (!keyboard_window || (window && window != keyboard_window)) return;
  keyboard_window = nullptr;
  if (keyboard_focus_watch) g_source_remove(keyboard_focus_watch);
  keyboard_focus_watch = 0;
  std::function<void()> handler = std::move(keyboard_lost);
  keyboard_lost = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_seat_ungrab(seat);
  }
  if (lost && handler) {
    try {
      handler();
    } catch (...) {
    }
  }
}

gboolean GtkShell::Impl::on_grab_broken(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Only the keyboard grab of our own making counts; GTK's own pointer grabs come and go.
  if (event->grab_broken.keyboard && !event->grab_broken.implicit) window->shell->end_keyboard_grab(window, true);
  return FALSE;
}

void GtkShell::Impl::on_window_hidden(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->end_keyboard_grab(window, true);
}

Status GtkShell::grab_keyboard(std::string_view label, std::function<void()> on_lost) {
  auto* window = impl_->find(label);
  if (!window) return fail("no such window");
  impl_->end_keyboard_grab(nullptr, false);
  GdkWindow* native = gtk_widget_get_window(window->window);
  if (!native || !gtk_widget_get_visible(window->window)) return fail("the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
  if (!seat) return fail("the display has no seat");
  // Owner events: keys still go to the focused widget of our windows; everything else to this one.
  const GdkGrabStatus status =
      gdk_seat_grab(seat, native, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS) {
    switch (status) {
      case GDK_GRAB_ALREADY_GRABBED:
        return fail("another application holds the keyboard");
      case GDK_GRAB_NOT_VIEWABLE:
        return fail("the window is not shown");
      case GDK_GRAB_FROZEN:
        return fail("the keyboard is frozen by another grab");
      default:
        return fail("the X server refused the keyboard grab");
    }
  }
  impl_->keyboard_window = window;
  impl_->keyboard_lost = std::move(on_lost);
  // A grab keeps GTK from telling the window that the focus went elsewhere (a click into another
  // window): the X input focus is watched instead, and a move away ends the grab.
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  impl_->keyboard_focus = focus;
  impl_->keyboard_focus_watch = g_timeout_add(kFocusWatchMillis, &Impl::on_focus_watch, impl_.get());
  return {};
}

gboolean GtkShell::Impl::on_focus_watch(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!self->keyboard_window) return G_SOURCE_REMOVE;
  GdkWindow* native = gtk_widget_get_window(self->keyboard_window->window);
  if (!native) return G_SOURCE_CONTINUE;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native)), &focus, &revert);
  if (focus == self->keyboard_focus) return G_SOURCE_CONTINUE;
  self->keyboard_focus_watch = 0;  // removed by returning so
  self->end_keyboard_grab(self->keyboard_window, true);
  return G_SOURCE_REMOVE;
}

void GtkShell::release_keyboard() { impl_->end_keyboard_grab(nullptr, false); }

}  // namespace brindlex::platform
