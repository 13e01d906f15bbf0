/*
 * Plugs the hotkey's start-up work into the shell's hooks, where it runs only when the shell calls
 * them. The service hook is appended to a list, so it adds to what is there, while the other three
 * are single slots whose earlier content is replaced.
 */
#include "dictation/hotkey_startup.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app_core/startup.h"
#include "common/test_knobs.h"
#include "dictation/dictation_hold.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey_coordinator.h"

namespace brindlex {

#ifdef BRINDLEX_TEST_HOOKS
namespace {

// Test builds: BRINDLEX_TEST_RECORDING_LIMIT_MS="WARNING,GRACE" shortens the recording limit, so
// that end-to-end tests can let it run out.
void apply_test_recording_limit(App& app) {
  const auto value = test_knob(TestKnob::recording_limit_ms);
  if (!value) return;
  const std::string& text = *value;
  const auto comma = text.find(',');
  if (comma == std::string::npos) return;
  try {
    // stol stops at the first character that is not part of the number, so "1500ms,500" reads as
    // 1500 and 500. Text with no leading number, or one out of range, throws, and the catch below
    // leaves the limit as it was.
    const long warning = std::stol(text.substr(0, comma));
    const long grace = std::stol(text.substr(comma + 1));
    if (warning <= 0 || grace <= 0) return;
    set_recording_limit_times(app, {std::chrono::milliseconds(warning), std::chrono::milliseconds(grace)});
  } catch (const std::exception&) {
  }
}

}  // namespace
#endif

void install_hotkey_startup(StartupHooks& hooks) {
  hooks.create_services.push_back([](App& app) {
    if (!app.dictation) app.dictation = std::make_shared<DictationState>();
    install_hotkey_edge_handler(app);
#ifdef BRINDLEX_TEST_HOOKS
    apply_test_recording_limit(app);
#endif
  });
  hooks.register_hotkey = [](App& app) { register_startup_hotkey_and_coordinator(app); };
  hooks.hold_dictations = [](App& app) { return hold_dictations(app); };
  hooks.release_dictations = [](App& app) { release_dictations(app); };
}

}  // namespace brindlex
