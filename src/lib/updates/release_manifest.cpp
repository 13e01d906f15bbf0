/*
 * Turns an update server's reply into no update, a chosen package or an error, and orders semantic
 * versions. decide_update checks the status, then the JSON shape, then the version, and picks a
 * package last, so a malformed manifest is reported even when its version is not newer. Ordering
 * works down from the numbers to the dot-separated identifiers of pre-release and build metadata.
 * The functions keep no state and do no network or disk work.
 */
#include "updates/release_manifest.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace brindlex {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Keeps empty parts, so "a..b" gives "a", "" and "b"; empty text gives an empty list rather than
// one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  if (s.empty()) return parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

// Numeric identifiers compare by value (longer without leading zeros is larger), and sort
// before alphanumeric ones; those compare by ASCII.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // With leading zeros gone, a longer number is larger and equal lengths order the same as text,
    // so no conversion can overflow: "10" beats "9" by length, "12" beats "11" by its last digit.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (na != nb) return na ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The first differing identifier decides; when one list is a prefix of the other, the longer is
// greater, so "rc" < "rc.1" and "rc.2" < "rc.10".
int compare_identifier_lists(std::string_view a, std::string_view b) {
  const auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (const int c = compare_identifier(pa[i], pb[i]); c != 0) return c;
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The digit check comes first because from_chars would accept a minus sign, letting a field such
// as "-5" through.
bool parse_fixed(std::string_view s, int& out) {
  if (!all_digits(s)) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Needs month in 1..12, since it indexes the table; the date check tests the month before it calls
// this.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// Absent and null both mean no value. valid is cleared on a wrong type and never set, so one flag
// can gather the result of several calls.
std::optional<std::string> optional_text(const nlohmann::json& manifest, const char* name, bool& valid) {
  const auto it = manifest.find(name);
  if (it == manifest.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    valid = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<PackageSource> read_source(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  if (url == entry.end() || signature == entry.end() || !url->is_string() || !signature->is_string()) {
    return std::nullopt;
  }
  return PackageSource{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (const int c = three_way(a.major, b.major); c != 0) return c;
  if (const int c = three_way(a.minor, b.minor); c != 0) return c;
  if (const int c = three_way(a.patch, b.patch); c != 0) return c;
  // Presence decides before content, and in opposite directions for the two parts: 1.0.0-rc.1 <
  // 1.0.0, but 1.0.0 < 1.0.0+1.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (const int c = compare_identifier_lists(a.pre_release, b.pre_release); c != 0) return c;
  if (a.build_metadata.empty() != b.build_metadata.empty()) return a.build_metadata.empty() ? -1 : 1;
  return compare_identifier_lists(a.build_metadata, b.build_metadata);
}

// The shortest valid text is 19 characters plus "Z", and that minimum of 20 also keeps the fixed
// positions and the first character after the seconds within bounds.
bool is_rfc3339_date_time(std::string_view t) {
  // 0123456789012345678
  // YYYY-MM-DDTHH:MM:SS
  if (t.size() < 20) return false;
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return false;
  if (t[10] != 'T' && t[10] != 't') return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!parse_fixed(t.substr(0, 4), year) || !parse_fixed(t.substr(5, 2), month) || !parse_fixed(t.substr(8, 2), day) ||
      !parse_fixed(t.substr(11, 2), hour) || !parse_fixed(t.substr(14, 2), minute) ||
      !parse_fixed(t.substr(17, 2), second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second
  std::string_view rest = t.substr(19);
  // For ".25+01:30" digits stops at 3, leaving "+01:30" for the offset check; a fraction with no
  // zone leaves empty text, which fails that check.
  if (rest.front() == '.') {
    std::size_t digits = 1;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits == 1) return false;
    rest.remove_prefix(digits);
  }
  if (rest == "Z" || rest == "z") return true;
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return false;
  int offset_hour = 0, offset_minute = 0;
  if (!parse_fixed(rest.substr(1, 2), offset_hour) || !parse_fixed(rest.substr(4, 2), offset_minute)) return false;
  return offset_hour <= 23 && offset_minute <= 59;
}

std::vector<std::string> update_platform_keys() {
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#elif defined(__aarch64__)
  const std::string arch = "aarch64";
#elif defined(__i386__)
  const std::string arch = "i686";
#else
  const std::string arch = "unknown";
#endif
  return {"linux-" + arch + "-tgz", "linux-" + arch};
}

Result<std::optional<FoundUpdate>> decide_update(long status, std::string_view body, const SemanticVersion& current,
                                                 const std::vector<std::string>& platform_keys) {
  if (status == 204) return std::nullopt;
  if (status < 200 || status > 299) return fail("the update server answered HTTP " + std::to_string(status));
  const nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded()) return fail("the update manifest is not JSON");
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");

  // "name" is consulted when "version" is absent, not when it has the wrong type.
  auto version_member = manifest.find("version");
  if (version_member == manifest.end()) version_member = manifest.find("name");
  if (version_member == manifest.end() || !version_member->is_string()) {
    return fail("the update manifest has no version");
  }
  std::string version = version_member->get<std::string>();
  // Strips a whole run of leading "v" characters: "v1.2.0" becomes "1.2.0", and text of nothing
  // but "v" becomes empty.
  const auto first = version.find_first_not_of('v');
  version.erase(0, first == std::string::npos ? version.size() : first);
  auto parsed = parse_semantic_version(version);
  if (!parsed) return fail("the update manifest's version is not a semantic version");

  bool valid = true;
  FoundUpdate found;
  found.body = optional_text(manifest, "notes", valid);
  found.date = optional_text(manifest, "pub_date", valid);
  if (!valid) return fail("the update manifest has a member of the wrong type");
  if (found.date && !is_rfc3339_date_time(*found.date)) return fail("the update manifest's pub_date is not RFC 3339");

  std::optional<PackageSource> top_level = read_source(manifest);
  const auto platforms = manifest.find("platforms");
  const bool has_platforms = platforms != manifest.end() && !platforms->is_null();
  if (has_platforms) {
    if (!platforms->is_object()) return fail("the update manifest's platforms is not an object");
    // Entries for other platforms are checked too, so one incomplete entry fails the check
    // everywhere.
    for (const auto& [key, entry] : platforms->items()) {
      if (!read_source(entry)) return fail("the update manifest's platform entry \"" + key + "\" is incomplete");
    }
  } else if (!top_level) {
    return fail("the update manifest has neither platforms nor url and signature");
  }

  if (compare_semantic_versions(*parsed, current) <= 0) return std::nullopt;

  std::optional<PackageSource> chosen;
  if (has_platforms) {
    // The first key present wins, so the order of platform_keys is the order of preference. With
    // no match the top-level url and signature serve, if the manifest has them.
    for (const std::string& key : platform_keys) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        chosen = read_source(*it);
        break;
      }
    }
  }
  if (!chosen) chosen = top_level;
  if (!chosen) return fail("the update manifest has no package for this platform");

  found.version = std::move(version);
  found.parsed_version = std::move(*parsed);
  found.raw_json = std::string(body);
  found.package = std::move(*chosen);
  return found;
}

}  // namespace brindlex
