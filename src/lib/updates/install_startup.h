#pragma once
// The per-user install's part of start-up: the start check before the windows exist, and the
// confirmation once they do (the version becomes the good one; unused versions and half-made
// folders go). The notice of a fall-back owed to the page is app_core/update_notice.h.
#include <filesystem>
#include <optional>

#include "app_core/app.h"
#include "updates/install_record.h"
#include "updates/package_install.h"

namespace brindlex {

// Before the windows (and before the application exists): the check's lines go to the log;
// answers the check (the program to start in this one's place, the notice owed to the page).
StartCheck check_install_before_windows(const InstallLayout& layout, const std::filesystem::path& running);

// After the windows exist (main thread): the confirmation, which takes the install lock, and the
// removals run on the blocking pool.
void confirm_install_start(App& app, const InstallLayout& layout, const std::filesystem::path& running);

}  // namespace brindlex
