// A paste target for tests: one window with a focused multi-line text field.
//
//   brindlex_target_window REPORT_FILE
//
// After every change it writes "<caret offset>\n<text>" to REPORT_FILE (written whole and renamed
// into place, so readers never see half a report). Commands on standard input, one per line:
//   text <t>   replace the text with <t> ("\n" stands for a line feed), caret at the end
//   copy <t>   put <t> on the clipboard as this program's own
//   slowcopy <ms> <t>  the same, but every request for the text is answered <ms> later (a busy owner)
//   manage     from now on act as a clipboard manager: whenever another program takes the clipboard,
//              fetch its text and take the clipboard over with that same text
//   manage announced <ms>  the same, but as a manager that owns CLIPBOARD_MANAGER and takes the
//              clipboard over <ms> after fetching the text
//   focus      take the X input focus again (REPORT_FILE.focused is written once it has it)
//   quit
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "command_input.h"

namespace {

std::string report_file;
GtkWidget* window = nullptr;
GtkTextBuffer* buffer = nullptr;
GtkWidget* view = nullptr;

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void report() {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  GtkTextIter caret;
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  const std::string temporary = report_file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << gtk_text_iter_get_offset(&caret) << "\n" << text;
  }
  std::rename(temporary.c_str(), report_file.c_str());
  g_free(text);
}

// A text this program serves itself (slowcopy, manage).
struct Served {
  std::string text;
  int delay_ms = 0;
};
bool managing = false;
int takeover_delay_ms = 0;
bool serving_managed = false;  // the clipboard holds the manager's own copy

void serve(::GtkClipboard*, GtkSelectionData* data, guint, gpointer user_data) {
  const auto* served = static_cast<Served*>(user_data);
  // Blocks this program's main loop, as a busy application would.
  if (served->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(served->delay_ms));
  gtk_selection_data_set_text(data, served->text.c_str(), static_cast<gint>(served->text.size()));
}

void offer(const std::string& text, int delay_ms, bool managed) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, static_cast<guint>(count), serve,
      [](::GtkClipboard*, gpointer user_data) {
        delete static_cast<Served*>(user_data);
        serving_managed = false;
      },
      new Served{text, delay_ms});
  gtk_target_table_free(targets, count);
  serving_managed = managed;
}

// Takes the clipboard over with the manager's copy (and frees it).
void take_over(std::string* copy) {
  offer(*copy, 0, true);
  std::ofstream(report_file + ".managed", std::ios::app) << *copy << "\n";
  delete copy;
}

void on_owner_change(::GtkClipboard* clipboard, GdkEvent*, gpointer) {
  // Our own copy changing hands to ourselves needs nothing; anyone else's text is taken over.
  if (!managing || serving_managed) return;
  gtk_clipboard_request_text(
      clipboard,
      [](::GtkClipboard*, const gchar* text, gpointer) {
        if (text == nullptr || serving_managed) return;
        if (takeover_delay_ms == 0) {
          take_over(new std::string(text));
          return;
        }
        g_timeout_add(
            static_cast<guint>(takeover_delay_ms),
            [](gpointer copy) -> gboolean {
              take_over(static_cast<std::string*>(copy));
              return G_SOURCE_REMOVE;
            },
            new std::string(text));
      },
      nullptr);
}

void take_focus() {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return;
  // No window manager in the test session: set the X input focus ourselves.
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  XSetInputFocus(display, GDK_WINDOW_XID(gdk_window), RevertToParent, CurrentTime);
  XSync(display, False);
  gtk_widget_grab_focus(view);
  // A window that had the focus already gets no focus-in event: say so here.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == GDK_WINDOW_XID(gdk_window)) std::ofstream(report_file + ".focused") << "1";
}

void on_command(const std::string& command) {
  if (command.rfind("text ", 0) == 0 || command == "text") {
    const std::string text = command.size() > 5 ? unescape(command.substr(5)) : "";
    gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<gint>(text.size()));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
    report();
  } else if (command.rfind("copy ", 0) == 0) {
    const std::string text = unescape(command.substr(5));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    std::ofstream(report_file + ".copied") << text;
  } else if (command.rfind("slowcopy ", 0) == 0) {
    const std::string rest = command.substr(9);
    const auto space = rest.find(' ');
    const int delay = std::stoi(rest.substr(0, space));
    offer(space == std::string::npos ? "" : unescape(rest.substr(space + 1)), delay, false);
    std::ofstream(report_file + ".copied") << rest;
  } else if (command == "manage" || command.rfind("manage announced ", 0) == 0) {
    if (command != "manage") {
      takeover_delay_ms = std::stoi(command.substr(17));
      gtk_selection_owner_set(window, gdk_atom_intern_static_string("CLIPBOARD_MANAGER"), GDK_CURRENT_TIME);
    }
    managing = true;
    std::ofstream(report_file + ".managing") << "1";
  } else if (command == "focus") {
    take_focus();
  } else if (command == "quit") {
    gtk_main_quit();
  }
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  take_focus();
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  // Written once the window really has the keyboard focus: the test waits for this file.
  std::ofstream(report_file + ".focused") << "1";
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: brindlex_target_window REPORT_FILE\n", stderr);
    return 2;
  }
  report_file = argv[1];
  gtk_init(&argc, &argv);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Brindlex paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 240);
  gtk_window_move(GTK_WINDOW(window), 40, 40);
  view = gtk_text_view_new();
  buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(buffer, "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer) { report(); }), nullptr);
  g_signal_connect(buffer, "mark-set",
                   G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter*, GtkTextMark*, gpointer) { report(); }), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(on_owner_change), nullptr);

  read_commands(on_command);

  gtk_widget_show_all(window);
  report();
  gtk_main();
  return 0;
}
