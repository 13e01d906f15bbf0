#pragma once
// The state shared by every module, created once at start-up and shared by commands, tasks and threads.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app_core/serial_queue.h"

namespace brindlex {

struct AppState {
  // Page commands that may wait on the keyring or the sound server: off the main thread, one at
  // a time in the order they were called (CommandTable::add_worker).
  SerialQueue command_queue;
  // The notice that a new version could not start and the one before it was restored: kept until
  // a page listens for it, however long the page takes to get there.
  std::mutex owed_update_notice_mutex;
  std::string owed_update_notice;
  // Per library file name, the version of the file (size and time of change) whose "cannot be
  // read" notice the desktop last showed. Main thread only.
  std::map<std::string, std::string, std::less<>> notified_file_versions;
};

}  // namespace brindlex
