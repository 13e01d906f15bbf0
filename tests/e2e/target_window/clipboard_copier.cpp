// A second clipboard owner for tests: a program without windows that copies text the way an
// application does when the user presses Ctrl+C, and serves it until someone else copies.
//
//   brindlex_clipboard_copier REPORT_FILE
//
// Commands on standard input, one per line:
//   copy <t>   put <t> on the clipboard as this program's own; REPORT_FILE then holds <t>
//   quit
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string report_file;

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  if (line == nullptr) return TRUE;
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command.rfind("copy ", 0) == 0) {
    const std::string text = command.substr(5);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    // Written whole and renamed into place: a reader never sees half a report.
    const std::string temporary = report_file + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    std::rename(temporary.c_str(), report_file.c_str());
  } else if (command == "quit") {
    gtk_main_quit();
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: brindlex_clipboard_copier REPORT_FILE\n", stderr);
    return 2;
  }
  report_file = argv[1];
  gtk_init(&argc, &argv);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_command, nullptr);
  gtk_main();
  return 0;
}
