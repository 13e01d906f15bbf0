#pragma once
// The character before the caret as a test sets it (none: unknown or at the start).
#include <optional>

#include "platform/caret_probe.h"

namespace brindlex::testing {

class FakeCaretProbe : public platform::CaretProbe {
 public:
  std::optional<char32_t> character_before_caret() override {
    ++queries;
    return before;
  }
  std::optional<char32_t> before;
  int queries = 0;
};

}  // namespace brindlex::testing
