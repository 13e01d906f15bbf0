#pragma once
// Standard input as the test programs' command channel: one command a line, read on the GTK
// main loop; the end of input (the test went away) ends the main loop.
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

// Calls `handle` with each line, without its line end, from the main loop.
inline void read_commands(void (*handle)(const std::string& command)) {
  using Handler = void (*)(const std::string&);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(
      input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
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
        (*static_cast<Handler*>(data))(command);
        return TRUE;
      },
      new Handler(handle));
}
