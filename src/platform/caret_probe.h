#pragma once
#include <optional>

namespace brindlex::platform {

// Looks at the focused text field of the focused application.
class CaretProbe {
 public:
  virtual ~CaretProbe() = default;
  // The character just before the caret, or before the start of the selection when text is selected.
  // None when it cannot be known (no focused element, no text interface, the caret at the very start,
  // a timeout). Main thread; bounded by a short timeout.
  virtual std::optional<char32_t> character_before_caret() = 0;
};

}  // namespace brindlex::platform
