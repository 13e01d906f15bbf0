/*
 * Translates hotkey texts such as "Ctrl+Shift+KeyD" into the shortcut value that gets registered
 * and into the shorter label people read, and keeps the records of the hotkey in force. Parsing
 * and display split the text the same way, but only parsing checks it. The display form is
 * one-way, since "D" is not a known key name, so callers must store the original text and not the
 * label. The records are read and written under locks, which lets different threads use them.
 */
#include "dictation/hotkey_spec.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/unicode_text.h"
#include "dictation/dictation_state.h"

namespace brindlex {
namespace {

// The main keys a hotkey may use, spelled like the `code` of a browser key event. The match is
// exact: "Space" is accepted, "space" is not.
constexpr std::string_view kKeyNames[] = {
    "Backquote",
    "Backslash",
    "BracketLeft",
    "BracketRight",
    "Comma",
    "Digit0",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Equal",
    "IntlBackslash",
    "IntlRo",
    "IntlYen",
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "Minus",
    "Period",
    "Quote",
    "Semicolon",
    "Slash",
    "AltLeft",
    "AltRight",
    "Backspace",
    "CapsLock",
    "ContextMenu",
    "ControlLeft",
    "ControlRight",
    "Enter",
    "MetaLeft",
    "MetaRight",
    "ShiftLeft",
    "ShiftRight",
    "Space",
    "Tab",
    "Convert",
    "KanaMode",
    "Lang1",
    "Lang2",
    "Lang3",
    "Lang4",
    "Lang5",
    "NonConvert",
    "Delete",
    "End",
    "Help",
    "Home",
    "Insert",
    "PageDown",
    "PageUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "NumLock",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadAdd",
    "NumpadBackspace",
    "NumpadClear",
    "NumpadClearEntry",
    "NumpadComma",
    "NumpadDecimal",
    "NumpadDivide",
    "NumpadEnter",
    "NumpadEqual",
    "NumpadHash",
    "NumpadMemoryAdd",
    "NumpadMemoryClear",
    "NumpadMemoryRecall",
    "NumpadMemoryStore",
    "NumpadMemorySubtract",
    "NumpadMultiply",
    "NumpadParenLeft",
    "NumpadParenRight",
    "NumpadStar",
    "NumpadSubtract",
    "Escape",
    "Fn",
    "FnLock",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "BrowserBack",
    "BrowserFavorites",
    "BrowserForward",
    "BrowserHome",
    "BrowserRefresh",
    "BrowserSearch",
    "BrowserStop",
    "Eject",
    "LaunchApp1",
    "LaunchApp2",
    "LaunchMail",
    "MediaPlayPause",
    "MediaSelect",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
    "Power",
    "Sleep",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "AudioVolumeUp",
    "WakeUp",
    "Hyper",
    "Super",
    "Turbo",
    "Abort",
    "Resume",
    "Suspend",
    "Again",
    "Copy",
    "Cut",
    "Find",
    "Open",
    "Paste",
    "Props",
    "Select",
    "Undo",
    "Hiragana",
    "Katakana",
    "Unidentified",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "F25",
    "F26",
    "F27",
    "F28",
    "F29",
    "F30",
    "F31",
    "F32",
    "F33",
    "F34",
    "F35",
    "BrightnessDown",
    "BrightnessUp",
    "DisplayToggleIntExt",
    "KeyboardLayoutSelect",
    "LaunchAssistant",
    "LaunchControlPanel",
    "LaunchScreenSaver",
    "MailForward",
    "MailReply",
    "MailSend",
    "MediaFastForward",
    "MediaPause",
    "MediaPlay",
    "MediaRecord",
    "MediaRewind",
    "MicrophoneMuteToggle",
    "PrivacyScreenToggle",
    "SelectTask",
    "ShowAllWindows",
    "ZoomToggle",
};
// Catches an entry lost or added by accident; a deliberate change to the list must change this
// number too.
static_assert(std::size(kKeyNames) == 215);

constexpr std::uint8_t kCtrl = platform::modifier_bit(Modifier::Control);
constexpr std::uint8_t kShift = platform::modifier_bit(Modifier::Shift);
constexpr std::uint8_t kAlt = platform::modifier_bit(Modifier::Alt);
constexpr std::uint8_t kSuper = platform::modifier_bit(Modifier::Super);

// Modifiers, unlike key names, match in any letter case and under several words. "Super" is also
// in the key list, but parsing asks here first, so it counts as a modifier there.
std::optional<std::uint8_t> modifier_word(std::string_view piece) {
  const std::string word = text::ascii_lower(piece);
  if (word == "ctrl" || word == "control") return kCtrl;
  if (word == "alt") return kAlt;
  if (word == "shift") return kShift;
  if (word == "win" || word == "cmd" || word == "meta" || word == "super") return kSuper;
  return std::nullopt;
}

// Split at every '+', keeping empty pieces.
std::vector<std::string_view> split_plus(std::string_view spec) {
  // The pieces are views into `spec` and must not outlive its text. There is at least one piece:
  // "" gives a single empty one, and "Ctrl+" gives "Ctrl" and an empty one.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = spec.find('+', start);
    if (plus == std::string_view::npos) {
      pieces.push_back(spec.substr(start));
      return pieces;
    }
    pieces.push_back(spec.substr(start, plus - start));
    start = plus + 1;
  }
}

}  // namespace

// The order is the order of preference: start-up registers the first one that is free. Each text
// must describe the shortcut beside it, as the text becomes the label and the shortcut is what
// gets registered.
const std::array<BuiltinHotkey, 4>& builtin_hotkeys() {
  static const std::array<BuiltinHotkey, 4> kBuiltins = {{
      {"Ctrl+Shift+Space", Shortcut{static_cast<std::uint8_t>(kCtrl | kShift), "Space"}},
      {"Ctrl+Alt+Space", Shortcut{static_cast<std::uint8_t>(kCtrl | kAlt), "Space"}},
      {"Ctrl+Shift+Backslash", Shortcut{static_cast<std::uint8_t>(kCtrl | kShift), "Backslash"}},
      {"Ctrl+Alt+Backslash", Shortcut{static_cast<std::uint8_t>(kCtrl | kAlt), "Backslash"}},
  }};
  return kBuiltins;
}

std::span<const std::string_view> hotkey_key_names() { return kKeyNames; }

bool is_hotkey_key_name(std::string_view name) {
  return std::find(std::begin(kKeyNames), std::end(kKeyNames), name) != std::end(kKeyNames);
}

// Collects modifier bits and one key, in whatever order they come. " shift+Space + control" sets
// the Shift bit, takes Space as key, adds the Control bit, and so equals "Ctrl+Shift+Space".
Result<Shortcut> parse_hotkey_spec(std::string_view spec) {
  std::uint8_t modifiers = 0;
  std::optional<std::string_view> key;
  for (std::string_view raw : split_plus(spec)) {
    const std::string_view piece = text::trim(raw);
    // Stray plus signs and blanks do no harm: "Ctrl++KeyD" parses like "Ctrl+KeyD".
    if (piece.empty()) continue;
    if (auto m = modifier_word(piece)) {
      // Bits are combined with OR, so naming a modifier twice changes nothing.
      modifiers |= *m;
      continue;
    }
    if (!is_hotkey_key_name(piece)) return fail("Unrecognised key: " + std::string(piece));
    key = piece;  // the last key name wins
  }
  // Tested before the modifiers, so an empty text gets this message and not the one below.
  if (!key) return fail("Pick a main key, not just modifiers.");
  // One bit of the four is enough, Super included: "Win+KeyD" passes.
  if (modifiers == 0) return fail("Add at least one of Ctrl, Alt or Shift.");
  // `key` is a view into the caller's text, so the shortcut takes its own copy.
  return Shortcut{modifiers, std::string(*key)};
}

// Rewrites piece by piece without checking. Order, modifier spelling and empty pieces stay, while
// blanks around a piece go: "ctrl + Digit1" becomes "ctrl+1", and "Ctrl+Slash" becomes "Ctrl+/".
std::string display_hotkey_spec(std::string_view spec) {
  std::string out;
  bool first = true;
  for (std::string_view raw : split_plus(spec)) {
    if (!first) out += '+';
    first = false;
    const std::string_view piece = text::trim(raw);
    if (piece.starts_with("Key")) {
      out += piece.substr(3);
    } else if (piece.starts_with("Digit")) {
      out += piece.substr(5);
    } else if (piece == "Slash") {
      out += '/';
    } else if (piece == "Minus") {
      out += '-';
    } else if (piece == "Equal") {
      out += '=';
    } else if (piece == "Backslash") {
      out += '\\';
    } else if (piece == "Backquote") {
      out += '`';
    } else {
      out += piece;
    }
  }
  return out;
}

void remember_active_hotkey(App& app, std::string_view spec) {
  // Built before the lock is taken, so readers wait only for the move.
  std::string label = display_hotkey_spec(spec);
  HotkeyRecords& records = dictation_state(app).hotkey_records;
  std::lock_guard lock(records.label_mutex);
  records.active_label = std::move(label);
}

void remember_registered_shortcut(App& app, const Shortcut& shortcut) {
  HotkeyRecords& records = dictation_state(app).hotkey_records;
  std::lock_guard lock(records.shortcut_mutex);
  records.registered = shortcut;
}

std::optional<Shortcut> registered_shortcut(App& app) {
  HotkeyRecords& records = dictation_state(app).hotkey_records;
  std::lock_guard lock(records.shortcut_mutex);
  // The copy is made before the lock is released, so the caller's value is not touched by a later
  // change.
  return records.registered;
}

std::string get_active_hotkey(App& app) {
  HotkeyRecords& records = dictation_state(app).hotkey_records;
  std::lock_guard lock(records.label_mutex);
  // Until a hotkey is remembered, the label of the first built-in is given, even if no shortcut is
  // registered.
  if (records.active_label.empty()) return "Ctrl+Shift+Space";
  return records.active_label;
}

}  // namespace brindlex
