#pragma once
// Opens http, https, mailto and tel addresses with the desktop's default handler (GIO).
#include <string_view>

#include "platform/url_opener.h"

namespace brindlex::platform {

class GioUrlOpener final : public UrlOpener {
 public:
  Status open_url(std::string_view url) override;
};

// True for the schemes handed to the system: http, https, mailto, tel (letter case ignored).
bool is_external_url(std::string_view url);

}  // namespace brindlex::platform
