// The temporary files of whole-file saves: a save killed midway leaves one behind, and the sweep
// removes it once its writer is gone, never a file another writer is still writing, never any
// other file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app_core/atomic_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The name of a temporary file of `pid` in the folder, if there is one.
std::optional<std::string> temporary_of(const fs::path& folder, pid_t pid) {
  const std::string mark = ".tmp-" + std::to_string(pid) + "-";
  for (const auto& name : names_in(folder)) {
    if (name.find(mark) != std::string::npos) return name;
  }
  return std::nullopt;
}

// A child process that saves a large file over and over until it is killed.
pid_t start_saving_child(const fs::path& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string big(16 << 20, 'x');
    for (;;) (void)write_file_atomically(file, big);
  }
  return child;
}

void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(StaleTemporaryFiles, AWriterStoppedMidSaveKeepsItsFileAndAKilledOneLosesIt) {
  testing::TempDir folder;
  const fs::path file = folder / "vocabulary.json";
  const pid_t child = start_saving_child(file);
  ASSERT_GT(child, 0);
  // Stop the writer while its temporary file exists and is locked: it is then in the middle of a
  // save. (Stopped between creating the file and locking it, the writer is not yet in a save: a
  // sweep may take that file, and the writer starts over with another.)
  std::optional<std::string> left;
  const auto locked_by_writer = [&](const std::string& name) {
    const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // drops the test's own lock, if it got one
    return held;
  };
  const auto stopped = testing::wait_until("the writer to be stopped in the middle of a save",
                                           [&] {
                                             if (!temporary_of(folder.path(), child)) return false;
                                             ::kill(child, SIGSTOP);
                                             int status = 0;
                                             ::waitpid(child, &status, WUNTRACED);
                                             left = temporary_of(folder.path(), child);
                                             if (left && !locked_by_writer(*left)) left.reset();
                                             if (!left) ::kill(child, SIGCONT);
                                             return left.has_value();
                                           },
                                           {.bound = 60s, .pause = 1ms});
  if (!stopped) end_child(child);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(left->starts_with(".vocabulary.json.tmp-" + std::to_string(child) + "-")) << *left;

  EXPECT_EQ(remove_stale_temporary_files(folder.path()), 0u);
  EXPECT_TRUE(names_in(folder.path()).contains(*left)) << "a file still being written was removed";

  end_child(child);
  EXPECT_TRUE(names_in(folder.path()).contains(*left)) << "the kill left nothing to sweep";
  EXPECT_EQ(remove_stale_temporary_files(folder.path()), 1u);
  EXPECT_FALSE(names_in(folder.path()).contains(*left));
  // The file the writer saved before is untouched, and the next save works.
  EXPECT_TRUE(!fs::exists(file) || fs::file_size(file) == (16u << 20));
  ASSERT_TRUE(write_file_atomically(file, "[]"));
  EXPECT_EQ(testing::read_file(file), "[]");
}

TEST(StaleTemporaryFiles, OnlyOurTemporaryFilesWithoutAWriterAreRemoved) {
  testing::TempDir folder;
  const std::set<std::string> kept_files = {
      "vocabulary.json",
      ".vocabulary.json.lock",
      ".vocabulary.json.tmp-Ab12Cd",      // no writer pid in the name
      ".vocabulary.json.tmp-123-abcde",   // five letters where mkostemp puts six
      ".vocabulary.json.tmp-12a-abcdef",  // not a pid
      ".vocabulary.json.tmp--abcdef",     // no pid
      "vocabulary.json.tmp-123-abcdef",   // not hidden
      ".tmp-123-abcdef",                  // names no file
      "notes.txt",
  };
  for (const auto& name : kept_files) testing::write_file(folder / name, "keep");
  fs::create_directory(folder / ".folder.tmp-123-abcdef");
  fs::create_symlink(folder / "notes.txt", folder / ".link.tmp-123-abcdef");
  const std::set<std::string> stale = {".vocabulary.json.tmp-999999-aB3xYz", ".brindlex.log.tmp-1-000000"};
  for (const auto& name : stale) testing::write_file(folder / name, "left by a killed save");

  // Another process holds the lock of one: its writer is still at work.
  const std::string busy = ".snippets.json.tmp-42-busy00";
  testing::write_file(folder / busy, "being written");
  testing::ChildProcess holder([&](testing::ChildProcess& parent) {
    const int fd = ::open((folder / busy).c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    parent.send(ok ? '1' : '0');
    (void)parent.receive();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.receive(), '1');

  EXPECT_EQ(remove_stale_temporary_files(folder.path()), stale.size());
  std::set<std::string> expected = kept_files;
  expected.insert({".folder.tmp-123-abcdef", ".link.tmp-123-abcdef", busy});
  EXPECT_EQ(names_in(folder.path()), expected);
  EXPECT_EQ(testing::read_file(folder / "notes.txt"), "keep");

  // Once that writer is gone, its file goes too.
  holder.send('x');
  (void)holder.wait();
  EXPECT_EQ(remove_stale_temporary_files(folder.path()), 1u);
  EXPECT_FALSE(names_in(folder.path()).contains(busy));
}

TEST(StaleTemporaryFiles, AMissingFolderIsNoFailure) {
  testing::TempDir folder;
  EXPECT_EQ(remove_stale_temporary_files(folder / "absent"), 0u);
}

}  // namespace
}  // namespace brindlex
