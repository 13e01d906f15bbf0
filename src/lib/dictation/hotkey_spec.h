#pragma once
// The hotkey text: "Ctrl+Shift+Space"-style text, its parsed shortcut, its short
// display form, the built-in fallbacks and the app's records of the hotkey in force.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"
#include "platform/hotkey_service.h"

namespace brindlex {

using platform::Modifier;
using platform::Shortcut;

struct BuiltinHotkey {
  std::string_view text;
  Shortcut shortcut;
};

// Tried in this order at start-up: Ctrl+Shift+Space, Ctrl+Alt+Space, Ctrl+Shift+Backslash,
// Ctrl+Alt+Backslash.
const std::array<BuiltinHotkey, 4>& builtin_hotkeys();

// Every main-key name the parser knows (KeyboardEvent.code names, case-sensitive).
std::span<const std::string_view> hotkey_key_names();
bool is_hotkey_key_name(std::string_view name);

// The shortcut, or "Unrecognised key: {}", "Pick a main key, not just modifiers.",
// "Add at least one of Ctrl, Alt or Shift.".
Result<Shortcut> parse_hotkey_spec(std::string_view spec);

// "Ctrl+Shift+KeyA" -> "Ctrl+Shift+A"; "Digit7" -> "7"; Slash/Minus/Equal/Backslash/Backquote
// -> the character; everything else as typed.
std::string display_hotkey_spec(std::string_view spec);

// The app's records of the hotkey in force, written right after a registration succeeded.
void remember_active_hotkey(App& app, std::string_view spec);
void remember_registered_shortcut(App& app, const Shortcut& shortcut);
std::optional<Shortcut> registered_shortcut(App& app);

// The display form of the hotkey in force, "Ctrl+Shift+Space" when none was recorded.
std::string get_active_hotkey(App& app);

}  // namespace brindlex
