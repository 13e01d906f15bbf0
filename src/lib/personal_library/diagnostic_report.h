#pragma once
// The diagnostic report: version, platform, the provider and mode choices and the recent log,
// for the user to copy into an e-mail or send to support. Nothing dictated goes into it: log
// lines that quote what was heard are masked in the copy (the log file stays as written).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex {
struct App;
}

namespace brindlex::personal_library {

inline constexpr std::size_t kReportLogLines = 150;
// Longest support-service answer read, in bytes.
inline constexpr std::size_t kSupportAnswerMaxBytes = 64 * 1024;

// The running system as the report's os line names it: "os: {family} ({architecture})".
struct SystemDescription {
  std::string family;        // "linux", with the distribution's name when os-release gives one
  std::string architecture;  // the machine as uname reports it, for example "x86_64"
};

// Reads uname and /etc/os-release (else /usr/lib/os-release). Never fails.
SystemDescription describe_running_system();
// PRETTY_NAME (else NAME) of an os-release text, unquoted; empty when neither is there.
std::string os_release_name(std::string_view os_release_text);

// What the report is made of, already resolved.
struct ReportFacts {
  std::string version;
  SystemDescription system;
  std::string provider;  // "OpenAI" or "Groq"
  std::string cleanup;   // "exact", "polished" or "professional"
  bool template_active = false;
  bool show_result = true;
  bool log_location_known = false;      // false: the report ends after "-- recent log --"
  std::optional<std::string> log_text;  // the log's content; none when it can't be read as UTF-8
};

// The report text from its facts (every line ended by "\n").
std::string format_diagnostic_report(const ReportFacts& facts);

// The log text with dictated text left out: the snippet lines that quote what was heard keep
// their time stamp and step name, and continuation lines of such a message are dropped.
std::string mask_dictated_text(std::string_view log_text);

// The last `count` lines of a text (split at "\n", a "\r" before it dropped, no empty line
// after a final "\n"), joined with "\n" and ended by one "\n".
std::string log_tail(std::string_view log_text, std::size_t count);

// Builds the report for this application (settings through the typed readers, the log from
// the application data folder). Never fails.
std::string build_diagnostic_report(App& app);

// Commands. copy: main thread; send: a task (blocking HTTP).
Result<std::string> copy_diagnostic_report(App& app);
// The clipboard half of copy_diagnostic_report (main thread), for a report built elsewhere.
Result<std::string> copy_report_text(App& app, const std::string& report);
Result<std::string> send_diagnostic_report(App& app);

// The upload: POST {"report": text} as JSON; the service answers {"accepted": bool, "message": string}.
std::string support_request_body(std::string_view report);
// Reads the answer: success when status is 200 and accepted is true; else the answer's non-blank
// message, else the fallback sentence.
Result<std::string> read_support_answer(long status, std::string_view body);

}  // namespace brindlex::personal_library
