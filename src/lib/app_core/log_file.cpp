#include "app_core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app_core/atomic_file.h"
#include "common/identity.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace brindlex {
namespace {

// A log over this size whose lines are too few for the line rule is cut at a line boundary to
// at most LOG_TRIM_MIN_BYTES - 1 bytes, so very long lines cannot grow it without bound.
constexpr std::size_t kLogHardLimitBytes = 4 * 1024 * 1024;

// Serialises every append and trim of the log in this process.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

long long unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<long long>(seconds);
}

void trim_locked(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size < LOG_TRIM_MIN_BYTES) return;
  auto content = read_whole_file(file);
  if (!content || !*content) return;
  const std::string& bytes = **content;

  // Lines at line feeds; a carriage return before the line feed is not part of the line; the
  // empty rest after a final line feed is not a line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const bool terminated = end != std::string::npos;
    if (!terminated) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = terminated ? end + 1 : bytes.size();
  }

  std::size_t first = 0;
  if (lines.size() > LOG_KEEP_LINES) {
    first = lines.size() - LOG_KEEP_LINES;
  } else if (size <= kLogHardLimitBytes) {
    return;
  }
  // Bound the kept text in bytes as well when the lines alone do not.
  std::size_t kept = 0;
  for (std::size_t i = first; i < lines.size(); ++i) kept += lines[i].size() + 1;
  if (kept > kLogHardLimitBytes) {
    while (first < lines.size() && kept > LOG_TRIM_MIN_BYTES - 1) {
      kept -= lines[first].size() + 1;
      ++first;
    }
  }
  std::string out;
  out.reserve(kept);
  for (std::size_t i = first; i < lines.size(); ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  (void)write_file_atomically(file, out);
}

// The message as written: unchanged, except that a continuation line which would read as an
// entry of its own ("[digits] …") gets one leading space.
void append_message(std::string& out, std::string_view message) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = message.find('\n', start);
    const std::string_view line = message.substr(start, end == std::string_view::npos ? end : end - start);
    if (start > 0 && log_entry_stamp_length(line) > 0) out.push_back(' ');
    out.append(line);
    if (end == std::string_view::npos) return;
    out.push_back('\n');
    start = end + 1;
  }
}

void append_locked(const std::filesystem::path& folder, long long seconds, std::string_view message) {
  (void)ensure_private_folder(folder);
  const std::filesystem::path file = folder / kLogFileName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Appended, not "[" + std::string: GCC 12 warns falsely (-Wrestrict) at -O3.
    std::string line = std::string("[").append(std::to_string(seconds)).append("] ");
    append_message(line, message);
    line.push_back('\n');
    // A line is written whole or not at all: what a full disk let through is cut off again, so
    // the next line never continues a broken one.
    const off_t end_before = ::lseek(fd, 0, SEEK_END);
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (done > 0 && done < line.size() && end_before >= 0) (void)::ftruncate(fd, end_before);
    ::close(fd);
  }
  trim_locked(file);
}

std::optional<std::filesystem::path> environment_data_folder() {
  auto get = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return platform::data_folder_rule(get("APPDATA"), get("XDG_DATA_HOME"), get("HOME"));
}

}  // namespace

std::size_t log_entry_stamp_length(std::string_view line) {
  if (line.empty() || line[0] != '[') return 0;
  std::size_t i = 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 1 || i + 1 >= line.size() || line[i] != ']' || line[i + 1] != ' ') return 0;
  return i + 2;
}

Result<std::filesystem::path> log_path(App& app) {
  if (app.services.paths == nullptr) return fail("no path service");
  BRINDLEX_TRY(auto folder, app.services.paths->data_folder());
  return folder / kLogFileName;
}

void append_log(App& app, std::string_view message) {
  try {
    if (app.services.paths == nullptr) return;
    auto folder = app.services.paths->data_folder();
    if (!folder) return;
    const auto now =
        app.services.clock != nullptr ? app.services.clock->system_now() : std::chrono::system_clock::now();
    std::lock_guard lock(log_mutex());
    append_locked(*folder, unix_seconds(now), message);
  } catch (...) {
  }
}

void append_log_without_app(std::string_view message) {
  try {
    auto folder = environment_data_folder();
    if (!folder) return;
    std::lock_guard lock(log_mutex());
    append_locked(*folder, unix_seconds(std::chrono::system_clock::now()), message);
  } catch (...) {
  }
}

void trim_log(const std::filesystem::path& log_file) {
  try {
    std::lock_guard lock(log_mutex());
    trim_locked(log_file);
  } catch (...) {
  }
}

}  // namespace brindlex
