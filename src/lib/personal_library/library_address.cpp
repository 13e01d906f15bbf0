/*
 * Resolves the library and support addresses, splits https addresses into parts and joins catalog
 * file names to the library's base. parse_web_address supplies the WebAddress that
 * template_file_address builds on, and that join relies on the path beginning with "/". A file
 * name has to pass plain_file_name_problem before it is joined, because the encoding step leaves
 * separators and "%" as they are.
 */
#include "personal_library/library_address.h"

#include <cstdint>

#include "app_core/app.h"
#include "common/test_knobs.h"
#include "platform/environment.h"

namespace brindlex::personal_library {
namespace {

// A replacement is returned as it stands, without parsing, so callers have to check it themselves.
// Without an environment service the fallback applies.
std::string address_override(const App& app, TestKnob knob, std::string_view fallback) {
  if (app.services.environment) {
    const auto read = [&](std::string_view name) { return app.services.environment->get(name); };
    if (auto value = test_knob(knob, read)) return *value;
  }
  return std::string(fallback);
}

// A scheme must begin with a letter; digits, "+", "-" and "." are allowed only after it.
bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string template_library_base(const App& app) {
  return address_override(app, TestKnob::template_library_base, TEMPLATE_LIBRARY_BASE);
}

std::string support_report_endpoint(const App& app) {
  return address_override(app, TestKnob::support_report_endpoint, SUPPORT_REPORT_ENDPOINT);
}

// Puts "?" back only for a non-empty query, so an address ending in a bare "?" comes out without
// it. A fragment was already dropped by the parser.
std::string WebAddress::text() const {
  std::string out = scheme + "://" + authority + path;
  if (!query.empty()) out += "?" + query;
  return out;
}

Result<WebAddress> parse_web_address(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return fail("invalid character in the address");
  }
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return fail("relative URL without a base");
  WebAddress address;
  for (std::size_t i = 0; i < separator; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return fail("invalid scheme");
    address.scheme.push_back(ascii_lower(text[i]));
  }
  if (address.scheme != "https") return fail("only https addresses are allowed");

  std::string_view rest = text.substr(separator + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // Without a delimiter authority_end is npos, and substr would throw on it as a start position.
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.empty()) return fail("empty host");
  if (authority.find('@') != std::string_view::npos) return fail("user names are not allowed in the address");
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host has colons of its own, so the port is looked for only after the closing bracket.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid port number");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return fail("empty host");
  for (char c : host) {
    if (c == '\\' || c == '%' || c == '<' || c == '>' || c == '^' || c == '|' || c == '"' || c == '`' || c == '{' ||
        c == '}')
      return fail("invalid domain character");
  }
  // A colon with no digits after it passes as no port, though the stored authority keeps the
  // colon.
  if (!port.empty()) {
    std::uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return fail("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so a long run of digits can't overflow: the value never exceeds
      // 65535 * 10 + 9 before it is refused.
      if (value > 65535) return fail("invalid port number");
    }
  }
  address.authority.reserve(authority.size());
  // Only the scheme and authority are lowered; path and query keep their case.
  for (char c : authority) address.authority.push_back(ascii_lower(c));

  const auto fragment = rest.find('#');
  // The fragment goes first because it may contain a "?" itself: "/a#b?c" has the path "/a" and no
  // query.
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const auto query = rest.find('?');
  std::string_view path = rest.substr(0, query);
  if (query != std::string_view::npos) address.query = std::string(rest.substr(query + 1));
  // An address with only a host gets "/", which keeps the rule that a path begins with a slash.
  address.path = path.empty() ? std::string("/") : std::string(path);
  return address;
}

// The returned text doubles as the verdict: is_plain_file_name takes an empty string to mean the
// name is usable.
std::string plain_file_name_problem(std::string_view file) {
  if (file.empty()) return "the file name is empty";
  // Appended, not "\"" + std::string: GCC 12 warns falsely (-Wrestrict) at -O3.
  if (file == "." || file == "..") return std::string("\"").append(file).append("\" is not a file name");
  for (unsigned char c : file) {
    switch (c) {
      case '/':
      case '\\':
        return "the file name \"" + std::string(file) + "\" contains a path separator";
      case ':':
      case '?':
      case '#':
      case '%':
        return "the file name \"" + std::string(file) + "\" contains \"" + std::string(1, static_cast<char>(c)) + "\"";
      default:
        if (c < 0x20 || c == 0x7F) return "the file name contains a control character";
    }
  }
  return {};
}

bool is_plain_file_name(std::string_view file) { return plain_file_name_problem(file).empty(); }

std::string catalog_address(std::string_view base) { return std::string(base) + "catalog.json"; }

std::string template_file_address(const WebAddress& base, std::string_view file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  WebAddress address = base;
  // Keeps everything up to the last slash: "/library/v1/" gives "/library/v1/files/", while
  // "/library/index" gives "/library/files/".
  address.path = base.path.substr(0, base.path.rfind('/') + 1) + "files/";
  // The base's query belongs to the base alone and must not follow the file name.
  address.query.clear();
  // The unsigned type matters: bytes from 0x80 up would be negative as a signed char, missing the
  // range test and giving a bad index into kHex.
  for (unsigned char c : file) {
    const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
                        c == '}' || c == '^' || c == '|' || c == '[' || c == ']';
    if (encode) {
      address.path.push_back('%');
      // High half first, then low: a space (0x20) becomes "%20", and a two-byte character C3 A9
      // becomes "%C3%A9".
      address.path.push_back(kHex[c >> 4]);
      address.path.push_back(kHex[c & 0x0F]);
    } else {
      address.path.push_back(static_cast<char>(c));
    }
  }
  return address.text();
}

}  // namespace brindlex::personal_library
