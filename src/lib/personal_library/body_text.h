#pragma once
// Text of an HTTP response body, decoded by the character set its Content-Type names.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::personal_library {

// The "charset" parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string content_type_charset(std::string_view content_type);

// The value of the first header of that name (ASCII case ignored), empty when none.
std::string header_value(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

// Decodes the body to UTF-8 in the character set named by the Content-Type (UTF-8 when it names
// none or one this system does not know). Bytes that don't decode become U+FFFD. The labels of
// ISO-8859-1 and US-ASCII decode as windows-1252, as web clients do.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// "404 Not Found": the status code and its standard reason phrase (the code alone when unknown).
std::string http_status_text(long status);

}  // namespace brindlex::personal_library
