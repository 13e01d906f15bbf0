#pragma once
// FileReveal over the freedesktop file-manager interface: org.freedesktop.FileManager1.ShowItems
// with the item's file:// URI on the session bus; when no file manager answers, the folder that
// holds the item is opened with its default application. Asynchronous on the GLib main context
// of the calling (main) thread.
#include <memory>

#include "platform/file_reveal.h"

namespace brindlex::platform {

inline constexpr int kFileManagerCallTimeoutMs = 5000;

class DbusFileReveal final : public FileReveal {
 public:
  void reveal(const std::filesystem::path& item, std::function<void(Status)> done) override;
};

std::unique_ptr<FileReveal> make_dbus_file_reveal();

}  // namespace brindlex::platform
