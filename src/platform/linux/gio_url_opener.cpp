/*
 * Checks an address's scheme against a fixed list before handing it to the desktop, so a refused
 * address never reaches GIO.
 */
#include "platform/linux/gio_url_opener.h"

#include <gio/gio.h>

#include <string>
#include "common/fill_text.h"

namespace brindlex::platform {

bool is_external_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (scheme == "http" || scheme == "https") return url.substr(colon + 1).starts_with("//");
  return scheme == "mailto" || scheme == "tel";
}

Status GioUrlOpener::open_url(std::string_view url) {
  if (!is_external_url(url)) return fail(fill_text("Not allowed to open url {}", url));
  // GIO needs a null-terminated string, which a string_view does not promise.
  std::string address(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no application handles this address";
    if (error) g_error_free(error);
    return fail(fill_text("Could not open {}: {}", address, message));
  }
  return {};
}

}  // namespace brindlex::platform
