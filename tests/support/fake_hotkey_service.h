#pragma once
// A hotkey service in memory: registrations are kept in a list, other applications' shortcuts
// are declared with take(), presses and releases are fired by the test.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hotkey_service.h"

namespace brindlex::testing {

class FakeHotkeyService : public platform::HotkeyService {
 public:
  void set_handler(Handler handler) override;
  Status register_shortcut(const platform::Shortcut& shortcut) override;
  Status unregister_shortcut(const platform::Shortcut& shortcut) override;
  Status unregister_all() override;
  Status available() override;
  // From now on available() and every registration fail with this text.
  void make_unavailable(std::string reason);
  bool shortcut_held() const override { return held.load(); }
  void suspend_shortcuts(bool suspended) override { suspend_calls.push_back(suspended); }

  // Another application holds this combination.
  void take(const platform::Shortcut& shortcut);
  // Fires the handler as the service would (on the caller's thread).
  void press(const platform::Shortcut& shortcut);
  void release(const platform::Shortcut& shortcut);
  // Drops the handler (and the channel end it owns).
  void drop_handler();

  std::vector<platform::Shortcut> registered() const;
  int unregister_all_calls() const;

  // What shortcut_held() answers; press() and release() leave it alone.
  std::atomic<bool> held{false};
  // Every suspend_shortcuts() argument, in order.
  std::vector<bool> suspend_calls;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<platform::Shortcut> registered_;
  std::vector<platform::Shortcut> taken_;
  std::string unavailable_;
  int unregister_all_calls_ = 0;
};

}  // namespace brindlex::testing
