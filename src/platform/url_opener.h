#pragma once
#include <string_view>

#include "common/result.h"

namespace brindlex::platform {

// Hands an address to the desktop's default handler (browser, mail, phone). Only http, https,
// mailto and tel addresses are opened; the permission check happens before this is called.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open_url(std::string_view url) = 0;
};

}  // namespace brindlex::platform
