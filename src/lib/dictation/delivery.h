#pragma once
// Delivery into the focused application: a leading space when the character before the caret asks
// for one, the text on the clipboard, Ctrl+V as simulated keys, and the user's previous clipboard
// content (text, image, files…) put back CLIPBOARD_RESTORE_DELAY later while the clipboard still
// shows the pasted text.
// Everything here runs on the main thread; waits are main-loop timers, never sleeps.
// Ctrl+V is sent only once the hotkey and every modifier are up, within a bound; otherwise the
// paste fails and the text stays on the clipboard (no restore). Right before Ctrl+V the text is put
// back on the clipboard if another program took it meanwhile.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"
#include "dictation/clipboard_restore.h"
#include "platform/caret_probe.h"
#include "platform/clipboard.h"
#include "platform/hotkey_service.h"
#include "platform/key_injector.h"

namespace brindlex {

inline constexpr std::chrono::milliseconds kPasteKeyDelay{20};
inline constexpr std::chrono::milliseconds kClipboardRestoreDelay{2000};
// Ctrl+V waits until the hotkey and every modifier are up: while the hotkey's key is down the
// keyboard belongs to our own hotkey grab (the keys would come back to us), and a held Shift turns
// the paste into Ctrl+Shift+V. Polled every kKeyReleasePollInterval; once kKeyReleaseWait has passed
// on the delivery's clock (not a count of polls, which a busy machine stretches) the paste fails and
// the text stays on the clipboard.
inline constexpr std::chrono::milliseconds kKeyReleaseWait{10'000};
inline constexpr std::chrono::milliseconds kKeyReleasePollInterval{10};
// How long a clipboard owner may take to hand over its content (before the paste) or its text
// (before the restore). A read without an answer by then counts as "could not be read", and says so
// in the log; formats not handed over by then are not kept, and the log names them.
inline constexpr std::chrono::milliseconds kClipboardReadTimeout{3000};
// What a paste keeps of the clipboard's content to put back (its text and other formats in all):
// a format that would go past it is not kept, and the log names it.
inline constexpr std::size_t kClipboardRestoreMaxBytes = std::size_t{32} << 20;

// The paste's failure when keys are still held after kKeyReleaseWait.
extern const std::string_view kHotkeyStillHeldMessage;
extern const std::string_view kModifierStillHeldMessage;
// The paste's failure when another program took the clipboard before Ctrl+V and the text could not
// be put back; the clipboard's error text follows in parentheses.
extern const std::string_view kClipboardTakenMessage;

// Runs `job` on the main thread once `delay` has passed.
using MainThreadTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;
// The time the key-release bound is measured on.
using DeliveryClock = std::function<std::chrono::steady_clock::time_point()>;

struct DeliveryPlatform {
  platform::Clipboard* clipboard = nullptr;
  platform::KeyInjector* keys = nullptr;
  platform::CaretProbe* caret = nullptr;  // null: never a leading space
  MainThreadTimer after;
  platform::HotkeyService* hotkeys = nullptr;      // null: only held modifiers delay the paste
  std::function<void(std::string_view)> log = {};  // one log line; null: not logged
  DeliveryClock now = {};                          // null: std::chrono::steady_clock
};

// True when the text starts with a letter or digit and the character before the caret is a letter,
// a digit or one of ! ) , . : ; ? ] }. Unknown counts as no.
bool needs_leading_space(std::string_view text, platform::CaretProbe* caret);
bool asks_for_leading_space(char32_t before_caret);

class Delivery {
 public:
  explicit Delivery(DeliveryPlatform platform);
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // deliver_text: deliverable_text, the leading-space rule, then paste_text; `reply` gets the
  // paste's result once.
  void deliver_text(std::string output, std::function<void(Status)> reply);
  // Reads the previous clipboard content, puts `text` on the clipboard, sends Ctrl+V and arranges the
  // restore; `done` gets the result once.
  void paste_text(std::string text, std::function<void(Status)> done);

  // Restores a pending clipboard restore at once (quit).
  void restore_now();
  bool restore_pending() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The delivery of this application handle (its clipboard, key injector and caret probe; timers
// through the runtime and the main thread's queue). Created on first use; main thread only.
Delivery& app_delivery(App& app);

// Before the program exits (main thread): a pending clipboard restore is done at once, and the
// clipboard's content is offered to a clipboard manager.
void restore_clipboard_before_quit(App& app);

}  // namespace brindlex
