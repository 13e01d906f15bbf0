#pragma once
// Global hotkeys on X11: passive key grabs on the root window of a connection of our own, served
// by a thread of our own. Keys are physical keys (the key's position, not the layout's symbol).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hotkey_service.h"

namespace brindlex::platform {

// The X key code of a key named by its KeyboardEvent.code (evdev code + 8), for the keys that
// can be registered; none for the others.
std::optional<std::uint8_t> x11_keycode_for(std::string_view code);

class X11HotkeyService : public HotkeyService {
 public:
  // An empty display name means $DISPLAY. Without a display every registration fails.
  explicit X11HotkeyService(std::string display_name = {});
  ~X11HotkeyService() override;
  X11HotkeyService(const X11HotkeyService&) = delete;
  X11HotkeyService& operator=(const X11HotkeyService&) = delete;

  void set_handler(Handler handler) override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  Status unregister_all() override;
  Status available() override;
  bool shortcut_held() const override;
  void suspend_shortcuts(bool suspended) override;

  // Whether the X server offers detectable auto-repeat (else releases are de-bounced here).
  bool detectable_auto_repeat() const;

#ifdef BRINDLEX_TEST_HOOKS
  // Runs on the service thread each time it is about to flush and wait for events, with the
  // connection's file descriptor.
  void set_flush_hook_for_tests(std::function<void(int connection)> hook);
#endif

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindlex::platform
