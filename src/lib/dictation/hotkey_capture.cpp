/*
 * Runs at most one hotkey capture at a time. A start suspends the program's shortcuts, takes the
 * keyboard for the main window and arms a timer, and the one end path undoes this and reports the
 * reason. Each capture has its own number, 0 meaning that none runs, by which late callbacks find
 * out whether their capture is still on.
 */
#include "dictation/hotkey_capture.h"

#include <string>
#include <utility>

#include "app_core/log_file.h"
#include "dictation/dictation_state.h"
#include "platform/hotkey_service.h"
#include "platform/main_thread.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace brindlex {

namespace {

constexpr std::string_view kMainWindow = "main";

// Ends capture `number` if it is still the running one (the timer and the lost grab come late).
void end_capture_numbered(App& app, std::uint64_t number, std::string_view why) {
  if (dictation_state(app).hotkey_capture.number != number) return;
  end_hotkey_capture(app, why);
  append_log(app, "hotkey capture ended: " + std::string(why));
}

}  // namespace

void begin_hotkey_capture(App& app, std::function<void(std::string_view why)> on_end) {
  end_hotkey_capture(app, "a new capture began");
  auto& capture = dictation_state(app).hotkey_capture;
  // Numbers are not reused: when the timer of capture 4 fires during capture 5, the test 4 != 5
  // drops it.
  const std::uint64_t number = ++capture.last_number;
  capture.number = number;
  capture.on_end = std::move(on_end);
  if (app.services.hotkeys) app.services.hotkeys->suspend_shortcuts(true);
  if (app.services.shell) {
    auto grabbed = app.services.shell->grab_keyboard(
        kMainWindow, [&app, number] { end_capture_numbered(app, number, "the main window lost the keyboard"); });
    if (!grabbed) append_log(app, "hotkey capture: the keyboard could not be taken: " + grabbed.error());
  }
  if (app.services.runtime && app.services.main_thread) {
    capture.timer = app.services.runtime->after(kHotkeyCaptureLimit, [&app, number] {
      app.services.main_thread->post([&app, number] { end_capture_numbered(app, number, "time is up"); });
    });
  }
  append_log(app, "hotkey capture started");
}

void end_hotkey_capture(App& app, std::string_view why) {
  auto& capture = dictation_state(app).hotkey_capture;
  if (capture.number == 0) return;
  // Cleared before the keyboard is released, so a lost-keyboard callback set off by the release no
  // longer matches.
  capture.number = 0;
  if (capture.timer) capture.timer->cancel();
  capture.timer.reset();
  if (app.services.shell) app.services.shell->release_keyboard();
  if (app.services.hotkeys) app.services.hotkeys->suspend_shortcuts(false);
  // Taken out of the shared state first, so on_end may itself begin a new capture.
  if (auto on_end = std::move(capture.on_end)) {
    capture.on_end = nullptr;
    on_end(why);
  }
}

bool hotkey_capture_running(const App& app) { return dictation_state(app).hotkey_capture.number != 0; }

}  // namespace brindlex
