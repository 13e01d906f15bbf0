/*
 * Turns presses and releases of the registered shortcut into recordings handed to the pipeline.
 * The service's handler sends key edges into a channel, and one coordinator thread reads them,
 * starting a recording on Down and finishing it on Up. Release and time limit may both try to
 * finish, so an atomic session word decides which one starts the pipeline. The channel's receiving
 * end is parked in a shared slot until a shortcut is registered, at start-up or by a later change
 * of hotkey, and the thread can take it over.
 */
#include "dictation/hotkey_coordinator.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_core/log_file.h"
#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "app_core/status_events.h"
#include "dictation/hotkey_spec.h"
#include "dictation/microphone.h"
#include "dictation/pipeline.h"
#include "platform/runtime.h"

namespace brindlex {
namespace {

// The session word is the session number shifted left by one, plus this bit: session 3 is 6 while
// open and 7 once claimed.
constexpr std::uint64_t kClaimedBit = 1;
constexpr std::string_view kAllBuiltinsTaken =
    "Every built-in shortcut is already in use by another app. Please close whatever is using "
    "Ctrl+Shift+Space or Ctrl+Alt+Space and reopen Brindlex.";
constexpr std::string_view kAlreadyClaimed = "finish_recording: session already claimed, ignoring";
constexpr std::string_view kStartingPipeline = "finish_recording: starting pipeline";
// Linux thread names hold at most 15 characters.
constexpr const char* kCoordinatorThreadName = "brindlex-coord";

// Copies the starter under the lock but calls it after the lock is gone, so a starter that itself
// uses the seams does not deadlock.
void start_pipeline(App& app) {
  std::function<void(App&)> starter;
  {
    CoordinatorSeams& seams = dictation_state(app).coordinator_seams;
    std::lock_guard lock(seams.mutex);
    starter = seams.pipeline_starter;
  }
  if (starter) {
    starter(app);
  } else {
    spawn_hotkey_pipeline(app);
  }
}

bool session_is(const DictationState& state, std::uint64_t session) {
  return state.hotkey_session.load() == (session << 1);  // that number and not claimed
}

}  // namespace

// ---- Session word -------------------------------------------------------------------------

std::uint64_t recording_session(const DictationState& state) { return state.hotkey_session.load() >> 1; }

bool session_claimed(const DictationState& state) { return (state.hotkey_session.load() & kClaimedBit) != 0; }

// Claims whatever session is current. A failed exchange loads the present value into `word`, so
// the loop tests the claimed bit afresh, and a spurious failure costs only another round. When two
// callers race, one sets the bit and the other then sees it and gets false.
bool claim_current_hotkey_session(DictationState& state) {
  std::uint64_t word = state.hotkey_session.load();
  while ((word & kClaimedBit) == 0) {
    if (state.hotkey_session.compare_exchange_weak(word, word | kClaimedBit)) return true;
  }
  return false;
}

// Makes a single attempt against the exact open word. For session 3 it expects 6, so both 7
// (already claimed) and 8 (session 4 open) make it fail. The strong exchange is needed because a
// spurious failure would pass for a lost claim.
bool claim_hotkey_session(DictationState& state, std::uint64_t session) {
  std::uint64_t expected = session << 1;
  return state.hotkey_session.compare_exchange_strong(expected, expected | kClaimedBit);
}

// Raises the number and drops the claimed bit in one step: 7 and 6 both lead to session 4, stored
// as 8. A session still open is thus replaced, and timers holding the old number stop matching.
std::uint64_t start_hotkey_session(DictationState& state) {
  std::uint64_t word = state.hotkey_session.load();
  while (true) {
    const std::uint64_t next = (word >> 1) + 1;
    if (state.hotkey_session.compare_exchange_weak(word, next << 1)) return next;
  }
}

// ---- Seams --------------------------------------------------------------------------------

void set_recording_limit_times(App& app, RecordingLimitTimes times) {
  CoordinatorSeams& seams = dictation_state(app).coordinator_seams;
  std::lock_guard lock(seams.mutex);
  seams.times = times;
}

RecordingLimitTimes recording_limit_times(App& app) {
  CoordinatorSeams& seams = dictation_state(app).coordinator_seams;
  std::lock_guard lock(seams.mutex);
  return seams.times;
}

void set_hotkey_pipeline_starter(App& app, std::function<void(App&)> starter) {
  CoordinatorSeams& seams = dictation_state(app).coordinator_seams;
  std::lock_guard lock(seams.mutex);
  seams.pipeline_starter = std::move(starter);
}

// ---- Handler and channel ------------------------------------------------------------------

platform::HotkeyService::Handler hotkey_edge_handler(App& app, KeyEdgeSender sender) {
  // Held by shared pointer so that copies of the handler use the same sending end and the sender
  // itself need not be copied.
  auto shared_sender = std::make_shared<KeyEdgeSender>(std::move(sender));
  return [&app, shared_sender](const Shortcut&, platform::HotkeyState state) {
    // Which shortcut fired does not matter here, so a changed hotkey keeps the same handler and
    // channel. A state other than Pressed counts as a release.
    const KeyEdge edge = state == platform::HotkeyState::Pressed ? KeyEdge::Down : KeyEdge::Up;
    append_log(app, "shortcut fired: " + std::string(key_edge_name(edge)));
    if (auto sent = shared_sender->send(edge); !sent) {
      append_log(app, "FATAL: coordinator channel dead: " + sent.error());
    }
  };
}

void install_hotkey_edge_handler(App& app) {
  std::shared_ptr<CoordinatorSlot> slot = dictation_state(app).coordinator;
  std::lock_guard lock(slot->mutex);
  // Tested under the slot's lock, so two callers cannot each make a channel. Without a hotkey
  // service nothing is marked as installed, and a later call can still do it.
  if (slot->handler_installed || app.services.hotkeys == nullptr) return;
  auto [sender, receiver] = make_key_edge_channel();
  app.services.hotkeys->set_handler(hotkey_edge_handler(app, std::move(sender)));
  slot->parked = std::make_shared<KeyEdgeReceiver>(std::move(receiver));
  slot->handler_installed = true;
}

// ---- Coordinator --------------------------------------------------------------------------

void run_hotkey_coordinator(App& app, KeyEdgeReceiver receiver) {
  while (auto edge = receiver.receive()) {
    try {
      if (*edge == KeyEdge::Down) {
        if (auto started = begin_recording(app); started) {
          // The session is counted only once the recording has started. A refused press therefore
          // leaves the session word, and the limit timers that compare against it, as they were.
          const std::uint64_t session = start_hotkey_session(dictation_state(app));
          enforce_recording_limit(app, session);
        } else if (started.error().kind == RecordingStartFailureKind::still_processing) {
          // The HUD shows the dictation still pending; hiding it would say nothing is going on.
          report_error_keeping_hud(app, started.error().message);
        } else {
          report_error(app, started.error().message);
        }
      } else {
        finish_recording(app);
      }
    } catch (const std::exception& e) {
      // Caught inside the loop so that one failed edge does not end push-to-talk; an exception
      // leaving the thread's function would terminate the whole process.
      report_error(app, e.what());
    } catch (...) {
    }
  }
}

bool hotkey_coordinator_running(App& app) {
  std::shared_ptr<CoordinatorSlot> slot = dictation_state(app).coordinator;
  std::lock_guard lock(slot->mutex);
  return slot->running;
}

bool ensure_hotkey_coordinator_started(App& app) {
  std::shared_ptr<CoordinatorSlot> slot = dictation_state(app).coordinator;
  std::lock_guard lock(slot->mutex);
  if (slot->running) return true;
  if (!slot->parked) return false;
  // The thread gets its own reference while the slot keeps the parked one until the thread exists,
  // so a failed start loses nothing.
  std::shared_ptr<KeyEdgeReceiver> receiver = slot->parked;
  // Set while the lock is held and before the thread exists. The thread clears the flag under the
  // same lock, so even one that ends at once does so after this function has finished with the
  // slot.
  slot->running = true;
  try {
    // The slot is captured by value: the thread still needs its mutex and flag after the channel
    // has closed.
    std::thread thread([&app, receiver, slot] {
      pthread_setname_np(pthread_self(), kCoordinatorThreadName);  // a naming failure is harmless
      run_hotkey_coordinator(app, std::move(*receiver));
      std::lock_guard done(slot->mutex);
      slot->running = false;
    });
    thread.detach();
  } catch (const std::system_error& e) {
    // The receiving end stays parked: a later registration tries again.
    slot->running = false;
    report_error(app, std::string("Could not start the Windows hotkey coordinator: ") + e.what());
    return false;
  }
  // The receiving end now belongs to the thread. As the handler stays marked as installed, no
  // second receiver is parked, and after the thread ends this function returns false.
  slot->parked.reset();
  return true;
}

void finish_recording(App& app) {
  if (!claim_current_hotkey_session(dictation_state(app))) {
    append_log(app, kAlreadyClaimed);
    return;
  }
  append_log(app, kStartingPipeline);
  start_pipeline(app);
}

// Chains two timers, the second armed by the first. Neither is cancelled when the recording ends
// early; each compares the session word instead, so a timer for session 3 does nothing once the
// word is 7 (claimed) or 8 (session 4). Without a runtime there is no limit.
void enforce_recording_limit(App& app, std::uint64_t session) {
  platform::Runtime* runtime = app.services.runtime;
  if (runtime == nullptr) return;
  // Both delays are read once, at the start of the recording, so changing them later affects only
  // recordings that start afterwards.
  const RecordingLimitTimes times = recording_limit_times(app);
  runtime->after(times.warning, [&app, session, grace = times.grace] {
    if (!session_is(dictation_state(app), session)) return;
    emit_event(app, "recording-ending", 30);
    platform::Runtime* later = app.services.runtime;
    if (later == nullptr) return;
    later->after(grace, [&app, session] {
      if (!session_is(dictation_state(app), session)) return;
      if (!claim_hotkey_session(dictation_state(app), session)) {
        // The release got there between the test and the claim.
        if (recording_session(dictation_state(app)) == session) append_log(app, kAlreadyClaimed);
        return;
      }
      append_log(app, kStartingPipeline);
      start_pipeline(app);
    });
  });
}

// ---- Registration -------------------------------------------------------------------------

void register_startup_hotkey_and_coordinator(App& app) {
  platform::HotkeyService* hotkeys = app.services.hotkeys;
  if (hotkeys == nullptr) return;
  // Comes before any registration, so the first press already has a channel to go into.
  install_hotkey_edge_handler(app);
  if (auto usable = hotkeys->available(); !usable) {
    // No shortcut can be registered here: saying they are all taken would send the user hunting
    // for another application. The receiving end stays parked.
    append_log(app, "global shortcuts unavailable: " + usable.error());
    report_error(app, "Could not register a dictation shortcut: " + usable.error() + ".");
    return;
  }
  (void)hotkeys->unregister_all();

  bool registered = false;
  // A failed read, a missing value, a text that does not parse and a shortcut that is taken all
  // lead to the built-ins. The stored text is left alone, so the next start tries it again.
  if (auto saved = get_setting(app, setting_keys::windows_hotkey_spec); saved && *saved) {
    const std::string& text = **saved;
    if (auto shortcut = parse_hotkey_spec(text); shortcut) {
      if (hotkeys->register_shortcut(*shortcut)) {
        append_log(app, "saved hotkey registered: " + text);
        // Two records are kept: the shortcut, which set_hotkey compares and unregisters, and the
        // label shown to the user.
        remember_registered_shortcut(app, *shortcut);
        remember_active_hotkey(app, text);
        registered = true;
      } else {
        append_log(app, "saved hotkey " + text + " is taken; falling back");
      }
    }
  }
  if (!registered) {
    for (const BuiltinHotkey& builtin : builtin_hotkeys()) {
      const std::string text(builtin.text);
      if (auto done = hotkeys->register_shortcut(builtin.shortcut); done) {
        append_log(app, "shortcut registered: " + text);
        remember_registered_shortcut(app, builtin.shortcut);
        remember_active_hotkey(app, text);
        registered = true;
        break;
      } else {
        append_log(app, text + " unavailable (" + done.error() + "); trying the next");
      }
    }
  }
  if (!registered) {
    // The receiving end stays parked, so a hotkey set later from the page still works.
    report_error(app, kAllBuiltinsTaken);
    return;
  }
  ensure_hotkey_coordinator_started(app);
}

// The new shortcut is registered before the old one is given up, and the text is stored last, so a
// refused change leaves the old hotkey working. Changing from Ctrl+Shift+Space to "Ctrl+Alt+KeyD"
// registers the new one, unregisters the old, updates both records, stores "Ctrl+Alt+KeyD" and
// answers "Ctrl+Alt+D".
Result<std::string> set_hotkey(App& app, std::string_view spec) {
  BRINDLEX_TRY(Shortcut shortcut, parse_hotkey_spec(spec));
  platform::HotkeyService* hotkeys = app.services.hotkeys;
  if (hotkeys == nullptr) {
    return fail("That shortcut is already used by another app — try another. (no hotkey service)");
  }
  // The hotkey service refuses our own registration as taken, which would say another program
  // holds it.
  if (registered_shortcut(app) == shortcut) {
    return fail(get_active_hotkey(app) + " is already your dictation shortcut \u2014 nothing changed.");
  }
  if (auto done = hotkeys->register_shortcut(shortcut); !done) {
    // Asked only after a failure, to tell a system where no shortcut can be registered from a
    // single combination that is taken.
    if (auto usable = hotkeys->available(); !usable) {
      return fail("Could not register that shortcut: " + usable.error() + ".");
    }
    return fail("That shortcut is already used by another app — try another. (" + done.error() + ")");
  }
  // Shortcut and label are read before the records change, because undoing a failed save needs
  // both.
  const std::optional<Shortcut> previous = registered_shortcut(app);
  const std::string previous_label = get_active_hotkey(app);
  const bool replaces = previous && *previous != shortcut;
  if (replaces) (void)hotkeys->unregister_shortcut(*previous);
  remember_registered_shortcut(app, shortcut);
  remember_active_hotkey(app, spec);
  // With no coordinator yet (every built-in was taken at start), this hotkey starts it.
  install_hotkey_edge_handler(app);
  ensure_hotkey_coordinator_started(app);

  if (auto saved = set_setting(app, setting_keys::windows_hotkey_spec, spec); !saved) {
    // Not saved: the hotkey in force stays the one the page shows and the next start uses. The
    // old one is registered again before the new one goes; should that fail, the new one stays
    // (get_active_hotkey then names it).
    if (replaces && hotkeys->register_shortcut(*previous)) {
      (void)hotkeys->unregister_shortcut(shortcut);
      remember_registered_shortcut(app, *previous);
      // The label is already in display form and passes through display_hotkey_spec again, which
      // leaves it as it is: "Ctrl+Alt+D" stays "Ctrl+Alt+D".
      remember_active_hotkey(app, previous_label);
      append_log(app, "hotkey change to " + std::string(spec) + " not saved; kept " + previous_label);
    }
    // The store's error is the answer whether or not the old shortcut came back.
    return fail(saved.error());
  }
  append_log(app, "hotkey changed to " + std::string(spec));
  return display_hotkey_spec(spec);
}

}  // namespace brindlex
