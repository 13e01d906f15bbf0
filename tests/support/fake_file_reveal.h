#pragma once
// A FileReveal that records what it was asked to show and answers at once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_reveal.h"

namespace brindlex::testing {

class FakeFileReveal : public platform::FileReveal {
 public:
  void reveal(const std::filesystem::path& item, std::function<void(Status)> done) override;

  std::vector<std::filesystem::path> revealed;
  // While set, reveal answers with this error text.
  std::optional<std::string> failure;
};

}  // namespace brindlex::testing
