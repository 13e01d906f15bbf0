// A second clipboard owner for tests: a program without windows that copies text the way an
// application does when the user presses Ctrl+C, and serves it until someone else copies.
//
//   brindlex_clipboard_copier REPORT_FILE
//
// Commands on standard input, one per line:
//   copy <t>   put <t> on the clipboard as this program's own; REPORT_FILE then holds <t>
//   quit
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "command_input.h"

namespace {

std::string report_file;

void on_command(const std::string& command) {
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
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: brindlex_clipboard_copier REPORT_FILE\n", stderr);
    return 2;
  }
  report_file = argv[1];
  gtk_init(&argc, &argv);
  read_commands(on_command);
  gtk_main();
  return 0;
}
