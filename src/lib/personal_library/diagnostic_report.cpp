/*
 * Collects version, platform, settings and the recent log into one plain text, which is either put
 * on the clipboard or posted as JSON. build_diagnostic_report gathers the facts from the running
 * application, and format_diagnostic_report turns them into text without touching the system. The
 * log is masked before it is cut to its last lines, because a continuation line can be judged only
 * with the entry above it in view. Sending builds the same report, checks the endpoint, posts it
 * and lets read_support_answer turn the reply into the user's sentence.
 */
#include "personal_library/diagnostic_report.h"

#include <sys/utsname.h>

#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_core/app.h"
#include "app_core/atomic_file.h"
#include "app_core/log_file.h"
#include "app_core/setting_keys.h"
#include "app_core/shared_http_client.h"
#include "app_core/status_events.h"
#include "common/identity.h"
#include "common/unicode_text.h"
#include "dictation/pipeline.h"
#include "personal_library/library_address.h"
#include "platform/clipboard.h"
#include "platform/http_client.h"

namespace brindlex::personal_library {
namespace {

// Shown for an unusable endpoint, for a failed request, and as the fallback when an answer brings
// no usable message.
constexpr std::string_view kSendFailed = "The report could not be sent. Please try again shortly.";
constexpr std::string_view kDictatedTextLeftOut = "(dictated text left out)";

// Steps whose log messages quote what the user dictated (the heard text of a snippet match).
constexpr std::string_view kDictatingSteps[] = {kSnippetFiredLogPrefix, kSnippetNearMissLogPrefix};

// The views point into `text`, so its buffer must outlive them. "a\r\n\nb\n" gives "a", "" and
// "b": inner empty lines are kept, and a final line break adds none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      start = end + 1;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Counts decoded characters, not bytes, so the cut can't split a multi-byte character. Control
// characters become spaces before the trim, so a trailing line break disappears; leading spaces
// still count towards the limit.
std::string single_line(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t count = 0;
  for (char32_t c : text::decode(text)) {
    if (count == max_chars) break;
    if (c < 0x20 || c == 0x7F) c = U' ';
    text::append(out, c);
    ++count;
  }
  return std::string(text::trim(out));
}

std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file sets the fail state on `content` alone, not on `in`, so it gives an empty string
  // rather than nullopt.
  if (in.bad()) return std::nullopt;
  return content.str();
}

}  // namespace

std::string os_release_name(std::string_view os_release_text) {
  std::string pretty, name;
  for (std::string_view line : split_lines(os_release_text)) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    // The size test keeps a lone quote character from serving as both the opening and the closing
    // one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Skips the backslash and takes the next character as it is, so \" becomes ". A backslash at
      // the very end has nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped.push_back(value[i]);
    }
    // Assigned on each match, so the last line wins when a key is repeated. An empty PRETTY_NAME
    // falls back to NAME below.
    if (key == "PRETTY_NAME") pretty = unescaped;
    if (key == "NAME") name = unescaped;
  }
  return single_line(pretty.empty() ? name : pretty, 80);
}

SystemDescription describe_running_system() {
  // These defaults remain when uname fails or leaves a field blank.
  SystemDescription system{"linux", "unknown"};
  struct utsname names {};
  if (uname(&names) == 0) {
    std::string family = text::ascii_lower(single_line(names.sysname, 40));
    if (!family.empty()) system.family = family;
    std::string machine = single_line(names.machine, 40);
    if (!machine.empty()) system.architecture = machine;
  }
  // The second file is read only when the first can't be read or yields no name; the break keeps a
  // second name from being appended.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto content = read_text_file(file)) {
      if (std::string name = os_release_name(*content); !name.empty()) {
        system.family += ", " + name;
        break;
      }
    }
  }
  return system;
}

// Works as a two-state scan: `masking` says whether the latest entry was withheld, and the lines
// without a time stamp that follow share its fate. A snippet entry with two continuation lines
// thus leaves one line: stamp, step name and placeholder.
std::string mask_dictated_text(std::string_view log_text) {
  std::string out;
  // Lines before the first entry continue a message that a trim cut off: whose it was is
  // unknown, so they are left out too.
  bool masking = true;
  for (std::string_view line : split_lines(log_text)) {
    const std::size_t stamp = log_entry_stamp_length(line);
    if (stamp == 0) {
      // A continuation of the previous message (appends never let one look like an entry):
      // dropped when that message was masked.
      if (!masking) {
        out.append(line);
        out.push_back('\n');
      }
      continue;
    }
    // Each stamped line starts a new entry, so the state of the previous one ends here.
    masking = false;
    std::string_view message = line.substr(stamp);
    for (std::string_view step : kDictatingSteps) {
      if (message.starts_with(step)) {
        // Writes the step constant rather than a slice of the message, so nothing after the prefix
        // reaches the copy.
        out.append(line.substr(0, stamp));
        out.append(step);
        out.append(kDictatedTextLeftOut);
        out.push_back('\n');
        masking = true;
        break;
      }
    }
    if (!masking) {
      out.append(line);
      out.push_back('\n');
    }
  }
  return out;
}

std::string log_tail(std::string_view log_text, std::size_t count) {
  std::vector<std::string_view> lines = split_lines(log_text);
  // Comparing before subtracting keeps the unsigned difference from wrapping on a short log. With
  // 200 lines and a count of 150, `first` is 50.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  out.push_back('\n');
  return out;
}

// The log section ends in one of three ways: nothing when the location is unknown, a fixed note
// when there is no text, else the masked tail.
std::string format_diagnostic_report(const ReportFacts& facts) {
  std::string report = "== Brindlex diagnostic report ==\n";
  report += "version: " + facts.version + "\n";
  report += "os: " + facts.system.family + " (" + facts.system.architecture + ")\n";
  report += "provider: " + facts.provider + " cleanup: " + facts.cleanup +
            " template_active: " + (facts.template_active ? "true" : "false") +
            " show_result: " + (facts.show_result ? "true" : "false") + "\n";
  report += "-- recent log --\n";
  if (!facts.log_location_known) return report;
  if (!facts.log_text) {
    report += "(no log file yet)\n";
    // Must return before the dereference of log_text below.
    return report;
  }
  report += log_tail(mask_dictated_text(*facts.log_text), kReportLogLines);
  return report;
}

std::string build_diagnostic_report(App& app) {
  ReportFacts facts;
  facts.version = std::string(kVersion);
  facts.system = describe_running_system();
  facts.provider = get_provider(app) == Provider::groq ? "Groq" : "OpenAI";
  facts.cleanup = get_cleanup_mode(app);
  auto active = read_active_template(app);
  // A failed read and a successful read without a template both count as false.
  facts.template_active = active && active->has_value();
  facts.show_result = get_result_display(app);
  if (auto path = log_path(app)) {
    // Set before the read, so a known location whose log gives no text is still told apart from an
    // unknown one.
    facts.log_location_known = true;
    if (auto content = read_whole_file(*path); content && content->has_value() && text::is_valid_utf8(**content))
      facts.log_text = std::move(**content);
  }
  return format_diagnostic_report(facts);
}

Result<std::string> copy_diagnostic_report(App& app) { return copy_report_text(app, build_diagnostic_report(app)); }

Result<std::string> copy_report_text(App& app, const std::string& report) {
  if (!app.services.clipboard) return fail("Could not copy the report: no clipboard is available");
  if (auto copied = app.services.clipboard->set_text(report); !copied)
    return fail("Could not copy the report: " + copied.error());
  return "Report copied — paste it into an email to " + std::string(SUPPORT_EMAIL_ADDRESS) + ".";
}

std::string support_request_body(std::string_view report) {
  nlohmann::ordered_json body;
  body["report"] = std::string(report);
  // The replace handler turns invalid UTF-8 into U+FFFD; the library's default handler would throw
  // instead. The indent of -1 gives compact JSON on one line.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> read_support_answer(long status, std::string_view body) {
  bool accepted = false;
  std::optional<std::string> message;
  try {
    const auto answer = nlohmann::json::parse(body);
    if (answer.is_object()) {
      // The type is tested before get, which throws on a mismatch; an "accepted" of the wrong type
      // counts as false and the message can still be read.
      if (auto it = answer.find("accepted"); it != answer.end() && it->is_boolean()) accepted = it->get<bool>();
      if (auto it = answer.find("message"); it != answer.end() && it->is_string()) message = it->get<std::string>();
    }
  } catch (const std::exception&) {
    // Not the service's answer form: neither accepted nor explained.
  }
  // Both are needed: a 200 whose answer says false is a refusal, and so is a true under another
  // status.
  if (status == 200 && accepted)
    return std::string("Report sent — support can now see what your app saw. Nothing you dictated is included.");
  if (message && !text::is_valid_utf8(*message)) message = text::make_valid_utf8(*message);
  return fail(detail_or_fallback(message, kSendFailed));
}

Result<std::string> send_diagnostic_report(App& app) {
  const std::string report = build_diagnostic_report(app);
  const std::string endpoint = support_report_endpoint(app);
  // Checked before any request is made, since a test build can replace the endpoint and
  // parse_web_address admits only https.
  if (!parse_web_address(endpoint)) return fail(std::string(kSendFailed));
  platform::HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = support_request_body(report);
  request.max_body_bytes = kSupportAnswerMaxBytes;
  Result<platform::HttpResponse> response = fail(std::string(kSendFailed));
  try {
    response = shared_http_client(app).perform(request);
  } catch (const std::exception&) {
    return fail(std::string(kSendFailed));
  }
  if (!response) return fail(std::string(kSendFailed));
  // Answers with an error status come here too, so the service's own explanation can reach the
  // user.
  return read_support_answer(response->status, response->body);
}

}  // namespace brindlex::personal_library
