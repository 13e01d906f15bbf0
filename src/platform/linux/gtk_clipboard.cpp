#include "platform/linux/gtk_clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; from here on it is ours.
#undef Status

#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brindlex::platform {

// What we offer on the clipboard: a text, other formats, or both. GTK holds a reference until it
// calls the clear function (another owner took the selection, or we replaced our own offer).
struct GtkClipboard::Offer {
  std::optional<std::string> text;
  std::vector<ClipboardContent::Format> formats;  // served under info 1, 2, … (the text under 0)
  bool owned = true;
};

namespace {

struct OfferRef {
  std::shared_ptr<GtkClipboard::Offer> offer;
};

::GtkClipboard* selection() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void serve_offer(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data) {
  const GtkClipboard::Offer& offer = *static_cast<OfferRef*>(user_data)->offer;
  if (info == 0) {
    if (offer.text) gtk_selection_data_set_text(data, offer.text->c_str(), static_cast<gint>(offer.text->size()));
    return;
  }
  if (info > offer.formats.size()) return;
  const ClipboardContent::Format& format = offer.formats[info - 1];
  gtk_selection_data_set(data, gdk_atom_intern(format.type.c_str(), FALSE), format.bits,
                         reinterpret_cast<const guchar*>(format.data.data()), static_cast<gint>(format.data.size()));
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

// Targets that are about the selection rather than content: GTK answers them itself for an offer.
bool is_selection_target(const std::string& name) {
  static constexpr const char* kNames[] = {"TARGETS", "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
                                           "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

std::string bound_text(std::size_t max_bytes) {
  if (max_bytes % (std::size_t{1} << 20) == 0) return std::to_string(max_bytes >> 20) + " MiB";
  return std::to_string(max_bytes) + " bytes";
}

// One read_content in flight. Every GTK request holds a reference, so that an answer arriving
// after the read ended (stopped) finds it still there, and does nothing.
struct ContentReadState {
  std::function<void(Clipboard::ContentRead)> done;
  std::size_t max_bytes = 0;
  std::size_t kept_bytes = 0;
  ClipboardContent content;
  bool text_wanted = false;
  std::vector<std::string> targets;  // the other formats, in the owner's order
  std::size_t next = 0;              // the next of `targets` to ask for
  std::string awaited;               // what is asked for now
  bool listed = false;               // the owner has said what it offers
  bool finished = false;

  void answer(Clipboard::ContentRead read) {
    if (finished) return;
    finished = true;
    auto call = std::move(done);
    call(std::move(read));
  }
  // Answers with what has arrived; what is still awaited or to come is left out.
  void stop(const std::string& why) {
    if (finished) return;
    if (!awaited.empty()) content.left_out.push_back(awaited + " (" + why + ")");
    for (std::size_t i = next; i < targets.size(); ++i) content.left_out.push_back(targets[i] + " (" + why + ")");
    targets.clear();
    next = 0;
    answer(std::optional<ClipboardContent>(std::move(content)));
  }
  bool fits(std::size_t bytes) const { return bytes <= max_bytes - kept_bytes; }
};

using ReadRef = std::shared_ptr<ContentReadState>;

void request_next(::GtkClipboard* clipboard, const ReadRef& state);

void content_text_received(::GtkClipboard* clipboard, const gchar* text, gpointer user_data) {
  std::unique_ptr<ReadRef> ref(static_cast<ReadRef*>(user_data));
  ContentReadState& state = **ref;
  if (state.finished) return;
  state.awaited.clear();
  if (text == nullptr && !state.listed) {
    // An owner that lists no targets and does not hand over text either.
    state.answer(fail("its owner did not hand over the text"));
    return;
  }
  if (text == nullptr) {
    state.content.left_out.push_back("text (not handed over)");
  } else if (const std::size_t size = std::strlen(text); !state.fits(size)) {
    state.content.left_out.push_back("text (over the " + bound_text(state.max_bytes) + " bound)");
  } else {
    state.kept_bytes += size;
    state.content.text = std::string(text, size);
  }
  request_next(clipboard, *ref);
}

void content_format_received(::GtkClipboard* clipboard, GtkSelectionData* data, gpointer user_data) {
  std::unique_ptr<ReadRef> ref(static_cast<ReadRef*>(user_data));
  ContentReadState& state = **ref;
  if (state.finished) return;
  const std::string target = std::exchange(state.awaited, std::string());
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
  if (length < 0) {
    state.content.left_out.push_back(target + " (not handed over)");
  } else if (!state.fits(static_cast<std::size_t>(length))) {
    state.content.left_out.push_back(target + " (over the " + bound_text(state.max_bytes) + " bound)");
  } else {
    gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
    const guchar* bytes = gtk_selection_data_get_data(data);
    state.content.formats.push_back(
        {target, type != nullptr ? type : target, gtk_selection_data_get_format(data),
         std::string(reinterpret_cast<const char*>(bytes), bytes != nullptr ? static_cast<std::size_t>(length) : 0)});
    g_free(type);
    state.kept_bytes += static_cast<std::size_t>(length);
  }
  request_next(clipboard, *ref);
}

// Asks for the text first, then for each other format in turn: one request at a time, so that a
// format past the bound is never asked for at all.
void request_next(::GtkClipboard* clipboard, const ReadRef& state) {
  if (state->finished) return;
  if (state->text_wanted) {
    state->text_wanted = false;
    state->awaited = "text";
    gtk_clipboard_request_text(clipboard, content_text_received, new ReadRef(state));
    return;
  }
  while (state->next < state->targets.size()) {
    std::string target = state->targets[state->next++];
    if (state->kept_bytes >= state->max_bytes) {
      state->content.left_out.push_back(target + " (over the " + bound_text(state->max_bytes) + " bound)");
      continue;
    }
    state->awaited = target;
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(target.c_str(), FALSE), content_format_received,
                                   new ReadRef(state));
    return;
  }
  state->answer(std::optional<ClipboardContent>(std::move(state->content)));
}

void content_targets_received(::GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user_data) {
  std::unique_ptr<ReadRef> ref(static_cast<ReadRef*>(user_data));
  ContentReadState& state = **ref;
  if (state.finished) return;
  if (atoms == nullptr || count <= 0) {
    if (!clipboard_has_owner()) {
      state.answer(std::optional<ClipboardContent>());
      return;
    }
    // An owner that does not list its targets may still hand over text when asked.
    state.text_wanted = true;
  } else {
    state.listed = true;
    std::unordered_set<std::string> offered;
    GtkTargetList* text_targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(text_targets, 0);
    for (gint i = 0; i < count; ++i) {
      if (gtk_target_list_find(text_targets, atoms[i], nullptr)) {
        state.text_wanted = true;
        continue;
      }
      gchar* name = gdk_atom_name(atoms[i]);
      std::string target = name != nullptr ? name : "";
      g_free(name);
      if (target.empty() || is_selection_target(target) || !offered.insert(target).second) continue;
      state.targets.push_back(std::move(target));
    }
    gtk_target_list_unref(text_targets);
  }
  request_next(clipboard, *ref);
}

}  // namespace

GtkClipboard::GtkClipboard(ClipboardOwnerWatch::Clock owner_clock) {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    owners_ = ClipboardOwnerWatch::open(GDK_DISPLAY_XDISPLAY(display), std::move(owner_clock));
  }
}

GtkClipboard::~GtkClipboard() = default;

Status GtkClipboard::set_text(const std::string& text) { return offer(std::make_shared<Offer>(Offer{text, {}, true})); }

Status GtkClipboard::set_content(const ClipboardContent& content) {
  return offer(std::make_shared<Offer>(Offer{content.text, content.formats, true}));
}

Status GtkClipboard::offer(std::shared_ptr<Offer> offer) {
  ::GtkClipboard* clipboard = selection();
  if (clipboard == nullptr) return fail("no clipboard on this display");
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (offer->text) gtk_target_list_add_text_targets(list, 0);
  for (std::size_t i = 0; i < offer->formats.size(); ++i) {
    gtk_target_list_add(list, gdk_atom_intern(offer->formats[i].target.c_str(), FALSE), 0, static_cast<guint>(i + 1));
  }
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
  // A clipboard manager, if one runs, may keep the content after we exit.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  current_ = std::move(offer);
  return {};
}

std::function<void()> GtkClipboard::read_content(std::size_t max_bytes, std::function<void(ContentRead)> done) {
  ::GtkClipboard* clipboard = selection();
  if (clipboard == nullptr) {
    done(fail("no clipboard on this display"));
    return [] {};
  }
  auto state = std::make_shared<ContentReadState>();
  state->done = std::move(done);
  state->max_bytes = max_bytes;
  gtk_clipboard_request_targets(clipboard, content_targets_received, new ReadRef(state));
  return [state] {
    if (state->listed) state->stop("not handed over in time");
  };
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
