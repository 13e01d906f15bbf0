#pragma once
// The main window reading a new hotkey from real key presses. While it waits, this program's own
// shortcuts let go of their keys and the main window holds the whole keyboard, so every
// combination reaches its page: the current hotkey (which would otherwise start a dictation) and
// combinations other programs grab (which set_hotkey then refuses as taken). The capture ends
// when the page ends it, when the window loses the keyboard (hidden, page reloaded, grab broken)
// and after kHotkeyCaptureLimit at the latest. Main thread only.
#include <chrono>
#include <functional>
#include <string_view>

#include "app_core/app.h"

namespace brindlex {

inline constexpr std::chrono::milliseconds kHotkeyCaptureLimit{20000};

// Command `begin_hotkey_capture` (answered when the capture ends, so the page learns of an end it
// did not make): starts the capture, ending one that runs. `on_end` gets why it ended. A keyboard
// that cannot be taken is logged; the capture still runs.
void begin_hotkey_capture(App& app, std::function<void(std::string_view why)> on_end);
// Command `end_hotkey_capture`: gives the keyboard back and grabs the shortcuts again. Does nothing
// when no capture runs.
void end_hotkey_capture(App& app, std::string_view why = "the page ended it");
bool hotkey_capture_running(const App& app);

}  // namespace brindlex
