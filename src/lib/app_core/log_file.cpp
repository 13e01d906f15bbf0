#include "app_core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The open log's content, at most its last kWholeFileMaxBytes (from a line boundary on).
std::string read_log(int fd, std::size_t size) {
  const std::size_t wanted = std::min(size, kWholeFileMaxBytes);
  const off_t from = static_cast<off_t>(size - wanted);
  std::string bytes(wanted, '\0');
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::pread(fd, bytes.data() + done, wanted - done, from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  if (from > 0) {
    const std::size_t line_start = bytes.find('\n');
    bytes.erase(0, line_start == std::string::npos ? bytes.size() : line_start + 1);
  }
  return bytes;
}

// Trims the log open as `fd` (a regular file, opened without following links) by writing the kept
// lines to a new file renamed over `file`: whatever is at that path by then is replaced, never
// written through.
void trim_locked(int fd, const std::filesystem::path& file) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size < LOG_TRIM_MIN_BYTES) return;
  const std::string bytes = read_log(fd, size);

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
  (void)replace_file_atomically(file, out);
}

// Opens the log to append to it, or (for_trim) to read it; a log that is not a regular file is not
// opened. Links are never followed: a link in the log's place (something else's file passed off as
// the log) is set aside as "brindlex.log.link" when appending, and a new log begun, which
// `set_aside` then says.
int open_log(const std::filesystem::path& file, bool for_trim, bool* set_aside = nullptr) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (for_trim ? O_RDONLY : O_RDWR | O_APPEND | O_CREAT);
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0 && errno == ELOOP && !for_trim) {
    std::filesystem::path aside = file;
    aside += kLogLinkAsideSuffix;
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::rename(file.c_str(), aside.c_str()) == 0) {
      if (set_aside != nullptr) *set_aside = true;
      fd = ::open(file.c_str(), flags | O_EXCL, 0600);
    }
  }
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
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

// One entry: "[seconds] message" and a line feed, the message's continuation lines kept apart.
std::string log_entry(long long seconds, std::string_view message) {
  // Appended, not "[" + std::string: GCC 12 warns falsely (-Wrestrict) at -O3.
  std::string line = std::string("[").append(std::to_string(seconds)).append("] ");
  append_message(line, message);
  line.push_back('\n');
  return line;
}

void append_locked(const std::filesystem::path& folder, long long seconds, std::string_view message) {
  (void)ensure_private_folder(folder);
  const std::filesystem::path file = folder / kLogFileName;
  bool set_aside = false;
  const int fd = open_log(file, false, &set_aside);
  if (fd < 0) {
    // A log that cannot be written to may still be trimmed.
    if (const int readable = open_log(file, true); readable >= 0) {
      trim_locked(readable, file);
      ::close(readable);
    }
    return;
  }
  std::string line;
  if (set_aside) {
    line =
        log_entry(seconds, std::string(kLogFileName) + " was a symbolic link; it was set aside as " +
                               std::string(kLogFileName) + std::string(kLogLinkAsideSuffix) + " and a new log begun");
  }
  line += log_entry(seconds, message);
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
  trim_locked(fd, file);
  ::close(fd);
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
    const int fd = open_log(log_file, true);
    if (fd < 0) return;
    trim_locked(fd, log_file);
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace brindlex
