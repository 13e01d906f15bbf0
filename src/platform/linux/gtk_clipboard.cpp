#include "platform/linux/gtk_clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; from here on it is ours.
#undef Status

#include <utility>

namespace brindlex::platform {

// One text offered on the clipboard. GTK holds a reference until it calls the clear function
// (another owner took the selection, or we replaced our own offer).
struct GtkClipboard::Offer {
  std::string text;
  bool owned = true;
};

namespace {

struct OfferRef {
  std::shared_ptr<GtkClipboard::Offer> offer;
};

::GtkClipboard* selection() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void serve_offer(::GtkClipboard*, GtkSelectionData* data, guint, gpointer user_data) {
  auto* ref = static_cast<OfferRef*>(user_data);
  gtk_selection_data_set_text(data, ref->offer->text.c_str(), static_cast<gint>(ref->offer->text.size()));
}

void clear_offer(::GtkClipboard*, gpointer user_data) {
  auto* ref = static_cast<OfferRef*>(user_data);
  ref->offer->owned = false;
  delete ref;
}

struct ReadRequest {
  std::function<void(Result<std::optional<std::string>>)> done;
};

// Whether some program owns the clipboard (an empty clipboard answers no targets either).
bool clipboard_has_owner() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD")) != None;
}

void text_received(::GtkClipboard*, const gchar* text, gpointer user_data) {
  std::unique_ptr<ReadRequest> request(static_cast<ReadRequest*>(user_data));
  if (text == nullptr) {
    request->done(fail("its owner did not hand over the text"));
  } else {
    request->done(std::optional<std::string>(std::string(text)));
  }
}

// First what the clipboard offers, so that "no text" (an image, files, nothing) and "the owner did
// not answer" stay apart; then the text.
void targets_received(::GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user_data) {
  std::unique_ptr<ReadRequest> request(static_cast<ReadRequest*>(user_data));
  if (atoms == nullptr || count <= 0) {
    if (!clipboard_has_owner()) {
      request->done(std::optional<std::string>());
      return;
    }
    // An owner that does not list its targets may still hand over text when asked.
  } else if (!gtk_targets_include_text(atoms, count)) {
    request->done(std::optional<std::string>());
    return;
  }
  gtk_clipboard_request_text(clipboard, text_received, request.release());
}

}  // namespace

GtkClipboard::GtkClipboard(ClipboardOwnerWatch::Clock owner_clock) {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    owners_ = ClipboardOwnerWatch::open(GDK_DISPLAY_XDISPLAY(display), std::move(owner_clock));
  }
}

GtkClipboard::~GtkClipboard() = default;

Status GtkClipboard::set_text(const std::string& text) {
  ::GtkClipboard* clipboard = selection();
  if (clipboard == nullptr) return fail("no clipboard on this display");
  auto offer = std::make_shared<Offer>(Offer{text, true});
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* ref = new OfferRef{offer};
  if (owners_) owners_->before_own_set();
  // Replacing our own earlier offer calls its clear function first.
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), serve_offer, clear_offer, ref);
  gtk_target_table_free(targets, count);
  if (owners_) owners_->after_own_set(taken);
  if (!taken) {
    delete ref;
    return fail("the clipboard could not be taken over");
  }
  // A clipboard manager, if one runs, may keep the text after we exit.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  current_ = std::move(offer);
  return {};
}

void GtkClipboard::read_text(std::function<void(Result<std::optional<std::string>>)> done) {
  ::GtkClipboard* clipboard = selection();
  if (clipboard == nullptr) {
    done(fail("no clipboard on this display"));
    return;
  }
  gtk_clipboard_request_targets(clipboard, targets_received, new ReadRequest{std::move(done)});
}

Clipboard::Holder GtkClipboard::holder(const std::string& text) {
  if (!current_ || current_->text != text) return Holder::other;
  if (owners_) {
    switch (owners_->since_own_set()) {
      case ClipboardOwnerWatch::Since::replaced:
        return Holder::other;
      case ClipboardOwnerWatch::Since::manager_copy:
        return Holder::manager_copy;
      case ClipboardOwnerWatch::Since::own:
        break;
    }
  }
  return current_->owned ? Holder::own : Holder::other;
}

void GtkClipboard::store() {
  if (current_ && current_->owned) gtk_clipboard_store(selection());
}

}  // namespace brindlex::platform
