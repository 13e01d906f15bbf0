#pragma once
// Records the simulated keys ("Control down", "v down", "v up", "Control up") and can fail any step.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_injector.h"

namespace brindlex::testing {

class FakeKeyInjector : public platform::KeyInjector {
 public:
  Result<std::unique_ptr<platform::KeyboardController>> create_controller() override;

  // Failures (the library's error text) of each step.
  std::optional<std::string> create_failure;
  std::optional<std::string> press_control_failure;
  std::optional<std::string> press_v_failure;
  std::optional<std::string> release_v_failure;
  std::optional<std::string> release_control_failure;
  // modifiers_held() answers true this many times before it answers false.
  int modifiers_held_polls = 0;
  // True: the user never lets go.
  bool modifiers_held_forever = false;

  std::vector<std::string> events;
  int controllers_created = 0;
  int controllers_dropped = 0;
  int modifier_polls = 0;
};

}  // namespace brindlex::testing
