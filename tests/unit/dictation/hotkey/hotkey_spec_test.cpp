/*
 * Checks how hotkey text becomes a shortcut, how it is shown to the user and which keys can be
 * registered. Parsing yields a modifier mask and a key name, while the display form is made from
 * the text itself. A name that parses may still have no Windows virtual key, and such a name must
 * have no X11 keycode either, so both key tables have to agree. Most cases are tables of input and
 * exact result, because the messages reach the user word for word.
 */
#include <gtest/gtest.h>

#include "dictation/hotkey_spec.h"
#include "platform/linux/x11_hotkey_service.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

constexpr std::uint8_t kCtrl = platform::modifier_bit(Modifier::Control);
constexpr std::uint8_t kShift = platform::modifier_bit(Modifier::Shift);
constexpr std::uint8_t kAlt = platform::modifier_bit(Modifier::Alt);
constexpr std::uint8_t kSuper = platform::modifier_bit(Modifier::Super);

TEST(HotkeySpec, ParsesAcceptedHotkeyTexts) {
  struct Case {
    std::string spec;
    std::uint8_t modifiers;
    std::string key;
  };
  // Modifier names ignore case and repeats merge into one bit, but key names must match exactly.
  // CMD, meta, SUPER and Win all give the same bit, so "CMD+meta+SUPER+KeyA" has one modifier.
  // Super alone is enough of a modifier to be accepted.
  const Case cases[] = {
      {"Ctrl+Shift+Space", kCtrl | kShift, "Space"},
      {"ctrl+shift+Space", kCtrl | kShift, "Space"},
      {" Ctrl + Shift + KeyA ", kCtrl | kShift, "KeyA"},
      {"Shift+KeyA+KeyB", kShift, "KeyB"},  // the last key wins
      {"Win+KeyA", kSuper, "KeyA"},
      {"CMD+meta+SUPER+KeyA", kSuper, "KeyA"},
      {"Control+ALT+F5", kCtrl | kAlt, "F5"},
      {"Ctrl++Space", kCtrl, "Space"},  // empty pieces are skipped
      {"Ctrl+Ctrl+Space", kCtrl, "Space"},
      {"Ctrl+F25", kCtrl, "F25"},  // parses; registration refuses it
      {"Alt+NumpadEqual", kAlt, "NumpadEqual"},
      {"\u00A0Ctrl\u3000+Space", kCtrl, "Space"},  // Unicode white space is trimmed
  };
  for (const Case& c : cases) {
    auto parsed = parse_hotkey_spec(c.spec);
    // The message is evaluated only when the assertion fails, so error() is not read from a
    // successful parse.
    ASSERT_TRUE(parsed) << c.spec << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.spec;
    EXPECT_EQ(parsed->key, c.key) << c.spec;
  }
}

TEST(HotkeySpec, RefusesWithTheExactMessages) {
  struct Case {
    std::string spec;
    std::string message;
  };
  // A missing key is reported before a missing modifier, so the empty text, which lacks both, asks
  // for a key. Pieces are read from left to right and the first unknown one stops the parse, even
  // when a valid key follows, as in "Ctrl+ Hello +Space".
  const Case cases[] = {
      {"ctrl+shift+space", "Unrecognised key: space"},  // key names are case-sensitive
      {"Ctrl+Shift", "Pick a main key, not just modifiers."},
      {"KeyA", "Add at least one of Ctrl, Alt or Shift."},
      {"", "Pick a main key, not just modifiers."},
      {" + + ", "Pick a main key, not just modifiers."},
      {"Ctrl+Shift+Super", "Pick a main key, not just modifiers."},  // Super is only a modifier
      {"Ctrl+ Hello +Space", "Unrecognised key: Hello"},             // fails at once, trimmed
      {"Ctrl+KeyA+Bogus", "Unrecognised key: Bogus"},
      {"Space", "Add at least one of Ctrl, Alt or Shift."},
      {"Ctrl+Shift+Key", "Unrecognised key: Key"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_hotkey_spec(c.spec);
    ASSERT_FALSE(parsed) << c.spec;
    EXPECT_EQ(parsed.error(), c.message) << c.spec;
  }
}

TEST(HotkeySpec, DisplayForm) {
  struct Case {
    std::string spec;
    std::string shown;
  };
  // Each piece is trimmed and only the key names are shortened, so KeyA becomes A and Digit1
  // becomes 1. The rest stays as typed: lower-case modifiers keep their case and the empty piece
  // in "Ctrl++Space" survives, although parsing would skip it.
  const Case cases[] = {
      {" Ctrl + Shift + KeyA ", "Ctrl+Shift+A"},
      {"ctrl+alt+Digit1", "ctrl+alt+1"},
      {"Ctrl+Shift+Backslash", "Ctrl+Shift+\\"},
      {"Ctrl+Alt+Backquote", "Ctrl+Alt+`"},
      {"Ctrl+Slash", "Ctrl+/"},
      {"Ctrl+Minus", "Ctrl+-"},
      {"Ctrl+Equal", "Ctrl+="},
      {"Ctrl++Space", "Ctrl++Space"},
      {"Ctrl+Shift+Space", "Ctrl+Shift+Space"},
      {"Ctrl+NumpadEqual", "Ctrl+NumpadEqual"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_hotkey_spec(c.spec), c.shown) << c.spec;
}

TEST(HotkeySpec, KnowsTheKeyNames) {
  EXPECT_EQ(hotkey_key_names().size(), 215u);
  // Super is a known key name even though the parser reads it as a modifier. The numbered families
  // are tested at their edges: F35 and Lang5 exist, while F0, F36 and Lang6 do not.
  for (std::string_view name : {"Backquote", "Digit0", "KeyZ", "Lang5", "Numpad9", "F35", "ZoomToggle", "NumpadEqual",
                                "Unidentified", "Super", "Hyper"}) {
    EXPECT_TRUE(is_hotkey_key_name(name)) << name;
  }
  for (std::string_view name : {"F36", "F0", "Lang6", "space", "Key", "KeyAA"}) {
    EXPECT_FALSE(is_hotkey_key_name(name)) << name;
  }
}

TEST(HotkeySpec, BuiltinsAreFixedInOrder) {
  const auto& b = builtin_hotkeys();
  // The order is part of the behaviour, because startup tries the built-ins one after another and
  // takes the first that registers.
  EXPECT_EQ(b[0].text, "Ctrl+Shift+Space");
  EXPECT_EQ(b[1].text, "Ctrl+Alt+Space");
  EXPECT_EQ(b[2].text, "Ctrl+Shift+Backslash");
  EXPECT_EQ(b[3].text, "Ctrl+Alt+Backslash");
  for (const auto& builtin : b) {
    auto parsed = parse_hotkey_spec(builtin.text);
    ASSERT_TRUE(parsed);
    // Text and shortcut are separate fields, so parsing one must give the other; if they drifted
    // apart, the user could be shown a combination other than the one grabbed.
    EXPECT_EQ(*parsed, builtin.shortcut) << builtin.text;
  }
}

TEST(HotkeySpec, ActiveHotkeyRecord) {
  testing::TestApp t;
  App& app = t.app();
  // The shown text defaults to the first built-in even though nothing is registered, so it is no
  // proof of a registration; only the shortcut record tells that.
  EXPECT_EQ(get_active_hotkey(app), "Ctrl+Shift+Space");
  EXPECT_FALSE(registered_shortcut(app));
  remember_active_hotkey(app, "Ctrl+Alt+KeyK");
  remember_registered_shortcut(app, Shortcut{kCtrl | kAlt, "KeyK"});
  EXPECT_EQ(get_active_hotkey(app), "Ctrl+Alt+K");
  EXPECT_EQ(registered_shortcut(app), (Shortcut{kCtrl | kAlt, "KeyK"}));
  // Empty text brings back the default instead of being shown as an empty hotkey.
  remember_active_hotkey(app, "");
  EXPECT_EQ(get_active_hotkey(app), "Ctrl+Shift+Space");
  // Another app starts with no record of its own.
  testing::TestApp other;
  EXPECT_FALSE(registered_shortcut(other.app()));
}

TEST(HotkeyKeys, WindowsVirtualKeysDecideWhatRegisters) {
  struct Case {
    std::string key;
    std::optional<std::uint16_t> vk;
  };
  // An empty value marks a name that is known but cannot be registered. The code is not unique to
  // a name: Enter and NumpadEnter share 0x0D, and Pause and MediaPause share 0x13. F1 at 0x70 plus
  // 23 gives F24 at 0x87, and F01 is refused because of its leading zero.
  const Case cases[] = {
      {"KeyA", 0x41},
      {"KeyZ", 0x5A},
      {"Digit0", 0x30},
      {"Digit9", 0x39},
      {"F1", 0x70},
      {"F24", 0x87},
      {"F25", std::nullopt},
      {"F35", std::nullopt},
      {"Numpad0", 0x60},
      {"Numpad9", 0x69},
      {"Backquote", 0xC0},
      {"Slash", 0xBF},
      {"Space", 0x20},
      {"Enter", 0x0D},
      {"NumpadEnter", 0x0D},
      {"Pause", 0x13},
      {"MediaPause", 0x13},
      {"MediaPlay", 0xFA},
      {"AudioVolumeUp", 0xAF},
      {"NumLock", 0x90},
      {"ScrollLock", 0x91},
      {"PrintScreen", 0x2C},
      {"NumpadDivide", 0x6F},
      {"NumpadEqual", 0x92},
      {"ContextMenu", std::nullopt},
      {"IntlBackslash", std::nullopt},
      {"Fn", std::nullopt},
      {"Lang1", std::nullopt},
      {"ShiftLeft", std::nullopt},
      {"NumpadComma", std::nullopt},
      {"F01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::windows_virtual_key(c.key), c.vk) << c.key;
}

TEST(HotkeyKeys, EveryRegistrableKeyHasAPhysicalX11Key) {
  int registrable = 0;
  for (std::string_view name : hotkey_key_names()) {
    const bool has_vk = platform::windows_virtual_key(name).has_value();
    // The comparison runs both ways: a key with a virtual key needs a keycode, and a key without
    // one must have none.
    EXPECT_EQ(platform::x11_keycode_for(name).has_value(), has_vk) << name;
    registrable += has_vk;
  }
  // The terms add up to 117 of the 215 known names, so adding or dropping a registrable key means
  // changing this sum.
  EXPECT_EQ(registrable, 26 + 10 + 24 + 10 + 11 + 7 + 8 + 3 + 5 + 1 + 2 + 2 + 3 + 4 + 1);
  // evdev code + 8 (the X server's evdev key codes), independent of the layout.
  EXPECT_EQ(platform::x11_keycode_for("Space"), 65);
  EXPECT_EQ(platform::x11_keycode_for("KeyA"), 38);
  EXPECT_EQ(platform::x11_keycode_for("KeyQ"), 24);
  EXPECT_EQ(platform::x11_keycode_for("Backslash"), 51);
  // Function keys are not one unbroken run: F1 is 59 + 8 = 67 and F13 is 183 + 8 = 191. Counting
  // twelve on from F1 would give 79, which is Numpad7.
  EXPECT_EQ(platform::x11_keycode_for("F13"), 191);
  EXPECT_EQ(platform::x11_keycode_for("F1"), 67);
  EXPECT_EQ(platform::x11_keycode_for("Digit0"), 19);
  EXPECT_EQ(platform::x11_keycode_for("Numpad7"), 79);
}

}  // namespace
}  // namespace brindlex
