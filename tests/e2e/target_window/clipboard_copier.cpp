// A second clipboard owner for tests: a program without windows that copies text the way an
// application does when the user presses Ctrl+C, and serves it until someone else copies.
//
//   brindlex_clipboard_copier REPORT_FILE
//
// Commands on standard input, one per line:
//   copy <t>   put <t> on the clipboard as this program's own; REPORT_FILE then holds <t>
//   copyrich <t>  the same, with rich text, an image and files besides: text/html, image/png,
//              text/uri-list and x-special/gnome-copied-files (rich_formats in rich_content.h);
//              REPORT_FILE then holds "rich <t>"
//   slowrich <ms> <t>  the same as copyrich, but every format other than the text is handed over
//              <ms> late (the program's main loop blocked, as a busy application's)
//   copyimage <w> <h>  put a <w>×<h> image (image_pixel) on the clipboard as an image editor does,
//              in every format GdkPixbuf writes; REPORT_FILE then holds "image <w> <h>"
//   readimage <w> <h>  read the clipboard's image as an application pasting it does; REPORT_FILE then
//              holds "read same" when it is the <w>×<h> test image, pixel for pixel, else "read other"
//              (or "read none" without an image)
//   quit
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_input.h"

#include "rich_content.h"

namespace {

std::string report_file;

void report(const std::string& text) {
  // Written whole and renamed into place: a reader never sees half a report.
  const std::string temporary = report_file + ".tmp";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  std::rename(temporary.c_str(), report_file.c_str());
}

struct Rich {
  std::string text;
  std::vector<std::pair<std::string, std::string>> formats;
  int delay_ms = 0;
};

void serve_rich(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data) {
  const auto* rich = static_cast<Rich*>(user_data);
  if (info == 0) {
    gtk_selection_data_set_text(data, rich->text.c_str(), static_cast<gint>(rich->text.size()));
    return;
  }
  if (rich->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rich->delay_ms));
  const auto& [target, bytes] = rich->formats.at(info - 1);
  gtk_selection_data_set(data, gdk_atom_intern(target.c_str(), FALSE), 8, reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

void copy_rich(const std::string& text, int delay_ms) {
  auto* rich = new Rich{text, brindlex::testing::rich_formats(text), delay_ms};
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  for (std::size_t i = 0; i < rich->formats.size(); ++i) {
    gtk_target_list_add(list, gdk_atom_intern(rich->formats[i].first.c_str(), FALSE), 0, static_cast<guint>(i + 1));
  }
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, static_cast<guint>(count), serve_rich,
      [](::GtkClipboard*, gpointer user_data) { delete static_cast<Rich*>(user_data); }, rich);
  gtk_target_table_free(targets, count);
}

void copy_image(int width, int height) {
  GdkPixbuf* image = brindlex::testing::test_image(width, height);
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
  g_object_unref(image);
}

void read_image(int width, int height) {
  gtk_clipboard_request_image(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](::GtkClipboard*, GdkPixbuf* image, gpointer size) {
        const auto [width, height] = *static_cast<std::pair<int, int>*>(size);
        delete static_cast<std::pair<int, int>*>(size);
        if (image == nullptr) {
          report("read none");
          return;
        }
        bool same = gdk_pixbuf_get_width(image) == width && gdk_pixbuf_get_height(image) == height &&
                    gdk_pixbuf_get_n_channels(image) >= 3;
        const int channels = gdk_pixbuf_get_n_channels(image);
        const int stride = gdk_pixbuf_get_rowstride(image);
        const guchar* pixels = gdk_pixbuf_get_pixels(image);
        for (int y = 0; same && y < height; ++y) {
          for (int x = 0; same && x < width; ++x) {
            guchar expected[3];
            brindlex::testing::image_pixel(x, y, expected);
            const guchar* got = pixels + y * stride + x * channels;
            same = got[0] == expected[0] && got[1] == expected[1] && got[2] == expected[2];
          }
        }
        report(same ? "read same" : "read other");
      },
      new std::pair<int, int>(width, height));
}

void on_command(const std::string& command) {
  if (command.rfind("copy ", 0) == 0) {
    const std::string text = command.substr(5);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    report(text);
  } else if (command.rfind("copyrich ", 0) == 0) {
    copy_rich(command.substr(9), 0);
    report("rich " + command.substr(9));
  } else if (command.rfind("slowrich ", 0) == 0) {
    const std::string rest = command.substr(9);
    const auto space = rest.find(' ');
    if (space == std::string::npos) return;
    copy_rich(rest.substr(space + 1), std::stoi(rest.substr(0, space)));
    report("rich " + rest.substr(space + 1));
  } else if (command.rfind("copyimage ", 0) == 0) {
    int width = 0, height = 0;
    if (std::sscanf(command.c_str() + 10, "%d %d", &width, &height) != 2 || width <= 0 || height <= 0) return;
    copy_image(width, height);
    report("image " + std::to_string(width) + " " + std::to_string(height));
  } else if (command.rfind("readimage ", 0) == 0) {
    int width = 0, height = 0;
    if (std::sscanf(command.c_str() + 10, "%d %d", &width, &height) != 2) return;
    read_image(width, height);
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
