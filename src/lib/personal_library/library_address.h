#pragma once
// Addresses of the template library and the support service, and the rules for joining a
// catalog's file names to the library's base address.
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/test_knobs.h"
#include "embedded_config/site_addresses.h"

namespace brindlex {
struct App;
}

namespace brindlex::personal_library {

inline constexpr std::string_view TEMPLATE_LIBRARY_BASE = kTemplateLibraryBaseUrl;
inline constexpr std::string_view SUPPORT_EMAIL_ADDRESS = "support@brindlex.app";
inline constexpr std::string_view SUPPORT_REPORT_ENDPOINT = "https://brindlex.app/api/support-report";

// Test builds only: these environment variables replace the two addresses above.
inline const std::string_view kLibraryBaseVariable = test_knob_variable(TestKnob::template_library_base);
inline const std::string_view kSupportEndpointVariable = test_knob_variable(TestKnob::support_report_endpoint);

// The addresses in force: the constants, or in a test build the environment's replacement.
std::string template_library_base(const App& app);
std::string support_report_endpoint(const App& app);

// An absolute https address split into its parts (query and fragment kept apart from the path).
struct WebAddress {
  std::string scheme;     // lower case
  std::string authority;  // host, with a port when one was given
  std::string path;       // begins with "/"
  std::string query;      // without "?", empty when none
  std::string text() const;
};

// Parses an absolute address; only https is accepted. The error is a short reason.
Result<WebAddress> parse_web_address(std::string_view text);

// A catalog `file` value usable as one path segment: not empty, not "." or "..", and free of
// "/", "\\", ":", "?", "#" and "%" (and of control characters).
bool is_plain_file_name(std::string_view file);
// Why a value is not a plain file name (for the message); empty for a plain one.
std::string plain_file_name_problem(std::string_view file);

// The catalog address: the base address text followed directly by "catalog.json".
std::string catalog_address(std::string_view base);

// The base resolved against "files/" + file (file must be a plain file name): the base's
// path up to its last "/", then "files/", then the name percent-encoded as a path segment.
std::string template_file_address(const WebAddress& base, std::string_view file);

}  // namespace brindlex::personal_library
