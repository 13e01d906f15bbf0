#pragma once
// The global hotkey service: system-wide shortcuts that report a press and a release.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex::platform {

// Modifier bits of a shortcut.
enum class Modifier : std::uint8_t {
  Alt = 1,
  Control = 2,
  Shift = 4,
  Super = 8,  // the Windows / logo key
};

inline constexpr std::uint8_t modifier_bit(Modifier m) { return static_cast<std::uint8_t>(m); }

// A set of modifiers and one main key, named by its W3C `KeyboardEvent.code` ("Space", "KeyA").
struct Shortcut {
  std::uint8_t modifiers = 0;  // bits of Modifier
  std::string key;

  bool has(Modifier m) const { return (modifiers & modifier_bit(m)) != 0; }
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Pressed = 0, Released = 1 (the values the coordinator's key edges carry).
enum class HotkeyState : std::uint8_t { Pressed = 0, Released = 1 };

// The virtual-key code a key is registered under on Windows; keys without one cannot be
// registered as a global shortcut on any backend, so every backend refuses the same keys.
// Two names sharing a code (Enter and NumpadEnter, Pause and MediaPause) are one combination.
inline std::optional<std::uint16_t> windows_virtual_key(std::string_view code) {
  struct Entry {
    std::string_view name;
    std::uint16_t vk;
  };
  static constexpr Entry kFixed[] = {
      {"Backquote", 0xC0},     {"Backslash", 0xDC},       {"BracketLeft", 0xDB},
      {"BracketRight", 0xDD},  {"Comma", 0xBC},           {"Equal", 0xBB},
      {"Minus", 0xBD},         {"Period", 0xBE},          {"Quote", 0xDE},
      {"Semicolon", 0xBA},     {"Slash", 0xBF},           {"Backspace", 0x08},
      {"Tab", 0x09},           {"Enter", 0x0D},           {"NumpadEnter", 0x0D},
      {"CapsLock", 0x14},      {"Escape", 0x1B},          {"Space", 0x20},
      {"PageUp", 0x21},        {"PageDown", 0x22},        {"End", 0x23},
      {"Home", 0x24},          {"ArrowLeft", 0x25},       {"ArrowUp", 0x26},
      {"ArrowRight", 0x27},    {"ArrowDown", 0x28},       {"PrintScreen", 0x2C},
      {"Insert", 0x2D},        {"Delete", 0x2E},          {"NumpadMultiply", 0x6A},
      {"NumpadAdd", 0x6B},     {"NumpadSubtract", 0x6D},  {"NumpadDecimal", 0x6E},
      {"NumpadDivide", 0x6F},  {"NumpadEqual", 0x92},  // VK_OEM_NEC_EQUAL, what Windows reports for the keypad '='
      {"NumLock", 0x90},       {"ScrollLock", 0x91},      {"Pause", 0x13},
      {"MediaPause", 0x13},    {"AudioVolumeMute", 0xAD}, {"AudioVolumeDown", 0xAE},
      {"AudioVolumeUp", 0xAF}, {"MediaTrackNext", 0xB0},  {"MediaTrackPrevious", 0xB1},
      {"MediaStop", 0xB2},     {"MediaPlayPause", 0xB3},  {"MediaPlay", 0xFA},
  };
  auto numbered = [&](std::string_view prefix, int first, int last,
                      std::uint16_t base) -> std::optional<std::uint16_t> {
    if (!code.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = code.substr(prefix.size());
    if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && rest[0] == '0')) return std::nullopt;
    int n = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < first || n > last) return std::nullopt;
    return static_cast<std::uint16_t>(base + (n - first));
  };
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint16_t>(0x41 + (code[3] - 'A'));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return static_cast<std::uint16_t>(0x30 + (code[5] - '0'));
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return static_cast<std::uint16_t>(0x60 + (code[6] - '0'));
  if (auto f = numbered("F", 1, 24, 0x70)) return f;
  for (const Entry& e : kFixed)
    if (e.name == code) return e.vk;
  return std::nullopt;
}

class HotkeyService {
 public:
  // Called for every registered shortcut: once when it is pressed (auto-repeat gives nothing
  // more) and once when its main key goes up. May be called on the service's own thread.
  using Handler = std::function<void(const Shortcut&, HotkeyState)>;

  virtual ~HotkeyService() = default;

  // Installs the one handler for every shortcut; replaces an earlier one.
  virtual void set_handler(Handler handler) = 0;

  // Refused with a text when the key has no virtual-key code, when another application holds
  // the combination, or when this application registered it already.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual Status unregister_all() = 0;

  // Whether shortcuts can be registered at all here (the desktop offers this program global
  // shortcuts); when not, the text says why, as a cause that completes "Could not register...: ".
  virtual Status available() { return {}; }

  // True while the main key of a registered shortcut is down: its press was reported and its
  // release not yet. On X11 the keyboard then belongs to this program (the grab), so simulated
  // keys would come back to us instead of reaching the focused application. Any thread.
  virtual bool shortcut_held() const { return false; }

  // While suspended no shortcut holds its keys, so they reach the focused window (the main window
  // reads a new hotkey from real key presses). Registrations are still checked against the other
  // applications and hold their keys once the suspension ends; a shortcut whose key is down then
  // waits until the key is up. Suspending reports the release of a shortcut that is held.
  virtual void suspend_shortcuts(bool suspended) { (void)suspended; }
};

}  // namespace brindlex::platform
