#pragma once
// A hotkey service in memory: registrations are kept in a list, other applications' shortcuts
// are declared with take(), presses and releases are fired by the test.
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

  // Another application holds this combination.
  void take(const platform::Shortcut& shortcut);
  // Fires the handler as the service would (on the caller's thread).
  void press(const platform::Shortcut& shortcut);
  void release(const platform::Shortcut& shortcut);
  // Drops the handler (and the channel end it owns).
  void drop_handler();

  std::vector<platform::Shortcut> registered() const;
  int unregister_all_calls() const;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<platform::Shortcut> registered_;
  std::vector<platform::Shortcut> taken_;
  int unregister_all_calls_ = 0;
};

}  // namespace brindlex::testing
