#pragma once
// The notice of a fall-back to the previous version that this start owes the page: set once at
// start-up, sent when a page first listens for kUpdateRestoredEvent.
#include <string>
#include <string_view>

#include "app_core/app.h"

namespace brindlex {

inline constexpr std::string_view kUpdateRestoredEvent = "update-restored";

// The notice of a fall-back that this start owes the page.
void owe_update_notice(App& app, std::string note);

// A page listens for kUpdateRestoredEvent: the notice of a fall-back, if one is owed, is sent
// (once; the notice is then no longer owed).
void deliver_owed_update_notice(App& app);

}  // namespace brindlex
