#pragma once
// The per-user install's part of start-up: the start check before the windows exist, and the
// confirmation once they do (the version becomes the good one, the page hears of a fall-back
// once, when it first listens for it; unused versions and half-made folders go).
#include <filesystem>
#include <optional>

#include "app_core/app.h"
#include "embedded_config/install_record.h"
#include "embedded_config/package_install.h"

namespace brindlex {

inline constexpr std::string_view kUpdateRestoredEvent = "update-restored";

// Before the windows (and before the application exists): the check's lines go to the log;
// answers the check (the program to start in this one's place, the notice owed to the page).
StartCheck check_install_before_windows(const InstallLayout& layout, const std::filesystem::path& running);

// The notice of a fall-back that this start owes the page.
void owe_update_notice(App& app, std::string note);

// After the windows exist (main thread): the confirmation, which takes the install lock, and the
// removals run on the blocking pool.
void confirm_install_start(App& app, const InstallLayout& layout, const std::filesystem::path& running);

// A page listens for kUpdateRestoredEvent: the notice of a fall-back, if one is owed, is sent
// (once; the notice is then no longer owed).
void deliver_owed_update_notice(App& app);

}  // namespace brindlex
