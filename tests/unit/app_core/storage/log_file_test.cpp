#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brindlex
