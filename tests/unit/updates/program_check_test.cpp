// Whether a version's program starts, and how a trial ended: the reasons an install and a
// refusal give, and which ends are not the program's own failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "updates/program_check.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Each script stands in for a program and ends in one chosen way. The first exits 0 only when its
// first argument is --self-check and 3 otherwise, so success also proves that the flag was passed.
// What the library case writes to stderr must appear after the exit status.
TEST(ProgramCheck, TheSelfCheckGivesTheReasonAProgramDoesNotStart) {
  TempDir dir;
  struct Case {
    const char* what;
    const char* script;   // nullptr: no file at all
    const char* problem;  // empty: it starts
  };
  const Case cases[] = {
      {"a program that loads", "#!/bin/sh\n[ \"$1\" = --self-check ] && exit 0\nexit 3\n", ""},
      {"a library gone", "#!/bin/sh\necho 'error while loading shared libraries: libgone.so' >&2\nexit 127\n",
       "it ended with exit status 127: error while loading shared libraries: libgone.so"},
      {"a crash", "#!/bin/sh\nkill -SEGV $$\n", "it was ended by signal 11 (Segmentation fault)"},
      {"no program", nullptr, "it cannot be run: No such file or directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path program = dir / ("program-" + std::to_string(n++));
    if (c.script != nullptr) {
      write_file(program, c.script);
      // Without the execute bit the script could not be run, and the case would report that
      // instead of its own ending.
      fs::permissions(program, fs::perms::owner_all);
    }
    const Status started = program_self_check(program);
    // Success is mapped to an empty text, so one comparison checks both the outcome and the exact
    // reason.
    EXPECT_EQ(started ? std::string() : started.error(), c.problem) << c.what;
  }
}

TEST(ProgramCheck, OnlyEndsAskedFromOutsideAreNotTheProgramsOwnFailure) {
  struct Case {
    int status;
    bool outside;
    const char* said;
  };
  // These are raw wait statuses: the exit code sits in the high byte, so 127 is 0x7f00, and a
  // signal in the low seven bits. 0x80 marks a core dump, so SIGSEGV | 0x80 is 139 and must still
  // read as signal 11. A clean exit counts with the outside ends.
  const Case cases[] = {
      {W_EXITCODE(0, 0), true, "it ended with exit status 0"},
      {W_EXITCODE(1, 0), false, "it ended with exit status 1"},
      {W_EXITCODE(127, 0), false, "it ended with exit status 127"},
      {SIGTERM, true, "it was ended by signal 15 (Terminated)"},
      {SIGHUP, true, "it was ended by signal 1 (Hangup)"},
      {SIGINT, true, "it was ended by signal 2 (Interrupt)"},
      {SIGKILL, true, "it was ended by signal 9 (Killed)"},
      {SIGSEGV | 0x80, false, "it was ended by signal 11 (Segmentation fault)"},
      {SIGABRT, false, "it was ended by signal 6 (Aborted)"},
      {SIGBUS, false, "it was ended by signal 7 (Bus error)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ended_from_outside(c.status), c.outside) << c.said;
    EXPECT_EQ(describe_end(c.status), c.said);
  }
}

}  // namespace
}  // namespace brindlex
