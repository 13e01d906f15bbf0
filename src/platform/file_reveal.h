#pragma once
#include <filesystem>
#include <functional>

#include "common/result.h"

namespace brindlex::platform {

// Shows a file in the desktop's file manager with the file selected; where no file manager
// offers that, opens the folder that holds it. The path is handed over as data (a file://
// URI or one argument), never through a shell.
//
// Main thread only. `done` runs later on the main thread, exactly once: success once the
// request was handed to the file manager, otherwise the system's error text.
class FileReveal {
 public:
  virtual ~FileReveal() = default;
  virtual void reveal(const std::filesystem::path& item, std::function<void(Status)> done) = 0;
};

}  // namespace brindlex::platform
