#pragma once
// Delivery into the focused application: a leading space when the character before the caret asks
// for one, the text on the clipboard, Ctrl+V as simulated keys, and the user's previous clipboard
// text put back CLIPBOARD_RESTORE_DELAY later while the clipboard still holds the pasted text.
// Everything here runs on the main thread; waits are main-loop timers, never sleeps.
#include <chrono>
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
#include "platform/key_injector.h"

namespace brindlex {

inline constexpr std::chrono::milliseconds kPasteKeyDelay{20};
inline constexpr std::chrono::milliseconds kClipboardRestoreDelay{2000};
// How long a paste waits for the user to let go of held modifiers (the hotkey's), polled every
// kModifierPollInterval; after that Ctrl+V is sent anyway.
inline constexpr std::chrono::milliseconds kModifierReleaseWait{1000};
inline constexpr std::chrono::milliseconds kModifierPollInterval{10};
// A previous-clipboard read that has not answered by then counts as "no previous text".
inline constexpr std::chrono::milliseconds kClipboardReadTimeout{500};

// Runs `job` on the main thread once `delay` has passed.
using MainThreadTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

struct DeliveryPlatform {
  platform::Clipboard* clipboard = nullptr;
  platform::KeyInjector* keys = nullptr;
  platform::CaretProbe* caret = nullptr;  // null: never a leading space
  MainThreadTimer after;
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

  // deliver_text: the leading-space rule, then paste_text; `reply` gets the paste's result once.
  void deliver_text(std::string output, std::function<void(Status)> reply);
  // Reads the previous clipboard text, puts `text` on the clipboard, sends Ctrl+V and arranges the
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
