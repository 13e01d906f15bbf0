/*
 * Hands out keyboard controllers that write each step into the injector that made them, so its
 * counters and events can still be read after a controller is gone. A controller holds a plain
 * reference, so the injector must outlive it.
 */
#include "support/fake_key_injector.h"

namespace brindlex::testing {

namespace {

class FakeController : public platform::KeyboardController {
 public:
  explicit FakeController(FakeKeyInjector& owner) : owner_(owner) {}
  ~FakeController() override { ++owner_.controllers_dropped; }

  Status press(platform::Key key) override {
    // Any key other than control uses the v failure and the v name. A step set to fail returns
    // before the push, so it leaves no event.
    const auto& failure = key == platform::Key::control ? owner_.press_control_failure : owner_.press_v_failure;
    if (failure) return fail(*failure);
    owner_.events.push_back(name(key) + " down");
    return {};
  }
  Status release(platform::Key key) override {
    const auto& failure = key == platform::Key::control ? owner_.release_control_failure : owner_.release_v_failure;
    if (failure) return fail(*failure);
    owner_.events.push_back(name(key) + " up");
    return {};
  }
  bool modifiers_held() override {
    ++owner_.modifier_polls;
    if (owner_.modifiers_held_forever) return true;
    // With modifiers_held_polls at 2 the answers are true, true, false, and modifier_polls grows
    // by 3.
    if (owner_.modifiers_held_polls > 0) {
      --owner_.modifiers_held_polls;
      return true;
    }
    return false;
  }

 private:
  static std::string name(platform::Key key) { return key == platform::Key::control ? "Control" : "v"; }
  FakeKeyInjector& owner_;
};

}  // namespace

Result<std::unique_ptr<platform::KeyboardController>> FakeKeyInjector::create_controller() {
  if (create_failure) return fail(*create_failure);
  ++controllers_created;
  return std::unique_ptr<platform::KeyboardController>(std::make_unique<FakeController>(*this));
}

}  // namespace brindlex::testing
