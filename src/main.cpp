// The program's entry: the install and restart helpers of the command line, else run()
// (src/app/program.cpp, where the program is put together).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/program.h"
#include "common/identity.h"
#include "platform/linux/exec_restart.h"
#include "updates/install_record.h"
#include "updates/package_install.h"
#include "updates/program_check.h"

// The process ends as soon as run() returns: background tasks, the hotkey coordinator and
// requests in flight are not waited for (nothing is saved at exit; every change is stored when it
// is made), and no static destructor races them.
int main(int argc, char** argv) {
  // "brindlex --self-check": the program and its libraries loaded; an install asks before it keeps a version.
  if (argc == 2 && std::string_view(argv[1]) == brindlex::kSelfCheckArgument) return 0;
  // "brindlex --install PACKAGE": the per-user install of a release package, without the desktop.
  if (argc == 3 && std::string_view(argv[1]) == "--install") return brindlex::install_package_command(argv[2]);
  // "brindlex --await-start PID FOLDER": started beside a restart into a new version (see install_record.h).
  if (argc == 4 && std::string_view(argv[1]) == "--await-start") {
    return brindlex::await_start_command(std::atoi(argv[2]), argv[3], [] {
      brindlex::platform::wait_until_name_free(std::string(brindlex::kIdentifier), std::chrono::seconds(10));
    });
  }
  const int exit_code = brindlex::run();
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
