#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_core/log_file.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using testing::read_file;
using testing::write_file;

std::string numbered_lines(int count, std::size_t width, const char* ending = "\n") {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(width, 'x');
    out += line + ending;
  }
  return out;
}

std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(LogFile, LineFormatAndClockBefore1970) {
  testing::TestApp t;
  t.clock.set_unix_seconds(1700000000);
  append_log(t.app(), "--- Brindlex started (Linux) ---");
  t.clock.set_unix_seconds(-5);
  append_log(t.app(), "two\nlines");
  EXPECT_EQ(t.log_text(), "[1700000000] --- Brindlex started (Linux) ---\n[0] two\nlines\n");
}

TEST(LogFile, NoDataFolderWritesNothing) {
  testing::TestApp t;
  t.paths.failure = "no folder";
  append_log(t.app(), "lost");
  t.paths.failure.reset();
  EXPECT_EQ(t.log_text(), "");
}

TEST(LogTrim, SizeBoundary) {
  testing::TempDir dir;
  const auto log = dir / "brindlex.log";
  // 2500 lines making exactly 524,288 bytes: not examined.
  std::string text = numbered_lines(2499, 200);
  text += std::string(524288 - text.size() - 1, 'y') + "\n";
  ASSERT_EQ(text.size(), 524288u);
  write_file(log, text);
  trim_log(log);
  EXPECT_EQ(read_file(log).size(), 524288u);
  // One byte more (a 2501st line without a line feed): examined and cut to the last 2000 lines.
  write_file(log, text + "z");
  trim_log(log);
  const std::string trimmed = read_file(log);
  EXPECT_EQ(count_lines(trimmed), 2000u);
  EXPECT_EQ(trimmed.substr(0, 9), "line 502 ");
  EXPECT_EQ(trimmed.substr(trimmed.size() - 2), "z\n");
}

TEST(LogTrim, LineRules) {
  testing::TempDir dir;
  const auto log = dir / "brindlex.log";
  write_file(log, numbered_lines(2500, 300, "\r\n"));
  trim_log(log);
  const std::string trimmed = read_file(log);
  EXPECT_EQ(count_lines(trimmed), 2000u);
  EXPECT_EQ(trimmed.find('\r'), std::string::npos);
  EXPECT_EQ(trimmed.substr(0, 9), "line 501 ");
  EXPECT_EQ(trimmed.back(), '\n');

  const std::string exactly = numbered_lines(2000, 300);
  write_file(log, exactly);
  trim_log(log);
  EXPECT_EQ(read_file(log), exactly);
}

TEST(LogTrim, InvalidUtf8IsStillTrimmed) {
  testing::TempDir dir;
  const auto log = dir / "brindlex.log";
  std::string text = "\xff\xfe broken\n" + numbered_lines(2500, 300);
  write_file(log, text);
  trim_log(log);
  EXPECT_EQ(count_lines(read_file(log)), 2000u);
}

TEST(LogTrim, FewVeryLongLinesStayBounded) {
  testing::TempDir dir;
  const auto log = dir / "brindlex.log";
  // Far over the size limit with only 100 lines: cut at a line boundary.
  write_file(log, numbered_lines(100, 50000));
  trim_log(log);
  const std::string trimmed = read_file(log);
  EXPECT_LE(trimmed.size(), LOG_TRIM_MIN_BYTES - 1);
  EXPECT_GT(trimmed.size(), 0u);
  EXPECT_EQ(trimmed.substr(0, 5), "line ");
  EXPECT_EQ(trimmed.back(), '\n');
  EXPECT_EQ(trimmed.substr(trimmed.size() - 50001, 9), "line 100 ");
}

TEST(LogFile, ConcurrentAppendsAcrossTrimsLoseNoLine) {
  testing::TestApp t;
  write_file(t.file("brindlex.log"), numbered_lines(1990, 300));
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      for (int i = 0; i < kEach; ++i)
        append_log(t.app(), "thread " + std::to_string(th) + " entry " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = t.log_text();
  EXPECT_EQ(count_lines(text), 2000u);
  for (int th = 0; th < kThreads; ++th) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_NE(text.find("] thread " + std::to_string(th) + " entry " + std::to_string(i) + "\n"), std::string::npos);
    }
  }
}

// A link in the log's place names someone else's file: that file is never written, trimmed or
// chmodded through it. The link is set aside (said once, in the new log) and a new log begins.
TEST(LogFile, ALinkInTheLogsPlaceIsSetAsideAndItsFileLeftAlone) {
  namespace fs = std::filesystem;
  testing::TestApp t;
  testing::TempDir elsewhere;
  const fs::path other = elsewhere / "notes.txt";
  const std::string notes = numbered_lines(3000, 200);  // over the trim size, over the line count
  write_file(other, notes);
  fs::permissions(other,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(t.file("brindlex.log").parent_path());
  fs::create_symlink(other, t.file("brindlex.log"));
  t.clock.set_unix_seconds(7);
  append_log(t.app(), "first");
  append_log(t.app(), "second");

  EXPECT_EQ(read_file(other), notes);
  EXPECT_EQ(fs::status(other).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(fs::is_symlink(t.file("brindlex.log.link")));
  EXPECT_EQ(fs::read_symlink(t.file("brindlex.log.link")), other);
  ASSERT_FALSE(fs::is_symlink(t.file("brindlex.log")));
  EXPECT_EQ(t.log_text(),
            "[7] brindlex.log was a symbolic link; it was set aside as brindlex.log.link and a new log begun\n"
            "[7] first\n[7] second\n");

  // A trim asked for through a link leaves its file alone as well.
  fs::remove(t.file("brindlex.log.link"));
  fs::create_symlink(other, t.file("linked.log"));
  trim_log(t.file("linked.log"));
  EXPECT_EQ(read_file(other), notes);
}

// A trim writes a new file in the log's place: a second name the old file had (a hard link) keeps
// the old content.
TEST(LogTrim, WritesANewFileAndRenamesIt) {
  testing::TempDir dir;
  const auto log = dir / "brindlex.log";
  const std::string text = numbered_lines(3000, 200);
  write_file(log, text);
  std::filesystem::create_hard_link(log, dir / "second-name");
  trim_log(log);
  EXPECT_EQ(count_lines(read_file(log)), 2000u);
  EXPECT_EQ(read_file(dir / "second-name"), text);
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace brindlex
