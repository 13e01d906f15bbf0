#pragma once
#include <optional>

namespace brindlex::platform {

// The character just before the caret in the focused text field; none when unknown.
class CaretProbe {
 public:
  virtual ~CaretProbe() = default;
  virtual std::optional<char32_t> character_before_caret() = 0;
};

}  // namespace brindlex::platform
