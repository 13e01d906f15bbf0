#pragma once
// The character before the caret through AT-SPI 2: active window → focused element → Text
// interface → caret (or selection start) → the one character before it. Every call is bounded by a
// short D-Bus timeout; anything missing or slow means "unknown". Main thread only.
#include "platform/caret_probe.h"

namespace brindlex::platform {

class AtspiCaretProbe final : public CaretProbe {
 public:
  std::optional<char32_t> character_before_caret() override;

 private:
  bool tried_init_ = false;
  bool available_ = false;
};

}  // namespace brindlex::platform
