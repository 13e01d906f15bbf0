/*
 * Keeps registered and taken shortcuts in two lists and refuses a registration that clashes with
 * either. Key presses are simulated by calling the stored handler directly, without checking that
 * the shortcut is registered. One mutex guards the lists and the handler, but it is released
 * before the handler runs.
 */
#include "support/fake_hotkey_service.h"

#include <algorithm>

namespace brindlex::testing {

namespace {
bool same_combination(const platform::Shortcut& a, const platform::Shortcut& b) {
  // Compares key codes and not names, so two names that map to the same code clash.
  return a.modifiers == b.modifiers && platform::windows_virtual_key(a.key) == platform::windows_virtual_key(b.key);
}
}  // namespace

void FakeHotkeyService::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

Status FakeHotkeyService::available() {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  return {};
}

void FakeHotkeyService::make_unavailable(std::string reason) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(reason);
}

Status FakeHotkeyService::register_shortcut(const platform::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  // Checked before the lists are searched: two keys without a code would otherwise compare as
  // equal.
  if (!platform::windows_virtual_key(shortcut.key)) {
    return fail("the key " + shortcut.key + " cannot be used for a global shortcut");
  }
  for (const auto& t : taken_)
    if (same_combination(t, shortcut)) return fail("the key combination is already grabbed by another application");
  for (const auto& r : registered_)
    if (same_combination(r, shortcut)) return fail("the hotkey is already registered by Brindlex");
  registered_.push_back(shortcut);
  return {};
}

Status FakeHotkeyService::unregister_shortcut(const platform::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Uses the shortcut's own equality, not same_combination, so pass the shortcut as it was
  // registered.
  auto it = std::find(registered_.begin(), registered_.end(), shortcut);
  if (it == registered_.end()) return fail("the hotkey is not registered");
  registered_.erase(it);
  return {};
}

Status FakeHotkeyService::unregister_all() {
  std::lock_guard lock(mutex_);
  // Works while the service is unavailable too, and calls with nothing registered are counted.
  registered_.clear();
  ++unregister_all_calls_;
  return {};
}

void FakeHotkeyService::take(const platform::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  taken_.push_back(shortcut);
}

void FakeHotkeyService::press(const platform::Shortcut& shortcut) {
  Handler h;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and called outside it, so it may register or unregister
    // shortcuts without deadlock.
    h = handler_;
  }
  if (h) h(shortcut, platform::HotkeyState::Pressed);
}

void FakeHotkeyService::release(const platform::Shortcut& shortcut) {
  Handler h;
  {
    std::lock_guard lock(mutex_);
    h = handler_;
  }
  if (h) h(shortcut, platform::HotkeyState::Released);
}

void FakeHotkeyService::drop_handler() {
  // Declared outside the locked block so that what the handler owns is destroyed after the mutex
  // is released; its destructors may then call the service.
  Handler old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(handler_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    handler_ = nullptr;
  }
}

std::vector<platform::Shortcut> FakeHotkeyService::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

int FakeHotkeyService::unregister_all_calls() const {
  std::lock_guard lock(mutex_);
  return unregister_all_calls_;
}

}  // namespace brindlex::testing
