#pragma once
// The main window reading a new hotkey from real key presses. While it waits, this program's own
// shortcuts let go of their keys and the main window holds the whole keyboard, so every
// combination reaches its page: the current hotkey (which would otherwise start a dictation) and
// combinations other programs grab (which set_hotkey then refuses as taken). The capture ends
// when the page ends it, when the window loses the keyboard (hidden, page reloaded, grab broken)
// and after kHotkeyCaptureLimit at the latest. Main thread only.
#include <chrono>

#include "app_core/app.h"

namespace brindlex {

inline constexpr std::chrono::milliseconds kHotkeyCaptureLimit{20000};

// Command `begin_hotkey_capture`: starts (or restarts) the capture and answers its time limit in
// milliseconds. A keyboard that cannot be taken is logged; the capture still runs.
void begin_hotkey_capture(App& app);
// Command `end_hotkey_capture`: gives the keyboard back and grabs the shortcuts again. Does nothing
// when no capture runs.
void end_hotkey_capture(App& app);
bool hotkey_capture_running(const App& app);

}  // namespace brindlex
