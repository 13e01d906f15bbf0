// The program's entry, and the one list of the modules' start-up pieces and page commands.
// This file is linked ahead of the module libraries, so it may name any module.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app_core/command_table.h"
#include "app_core/settings_commands.h"
#include "app_core/startup.h"
#include "dictation/api_key_commands.h"
#include "dictation/delivery.h"
#include "dictation/hotkey_commands.h"
#include "dictation/hotkey_startup.h"
#include "dictation/model_check.h"
#include "dictation/pipeline_commands.h"
#include "common/identity.h"
#include "updates/install_record.h"
#include "updates/package_install.h"
#include "platform/linux/exec_restart.h"
#include "personal_library/personal_library_commands.h"

#ifdef BRINDLEX_TEST_HOOKS
#include "app_core/test_hook_commands.h"
#endif

namespace brindlex {

void install_startup_modules(StartupHooks& hooks) {
  install_hotkey_startup(hooks);
  install_model_check_startup(hooks);
  hooks.before_quit.push_back([](App& app) { restore_clipboard_before_quit(app); });
}

void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_hotkey_commands(table);
  register_pipeline_commands(table);
  register_provider_commands(table);
  register_personal_library_commands(table);
#ifdef BRINDLEX_TEST_HOOKS
  register_test_hook_commands(table);
#endif
}

}  // namespace brindlex

// The process ends as soon as run() returns: background tasks, the hotkey coordinator and
// requests in flight are not waited for (nothing is saved at exit; every change is stored when it
// is made), and no static destructor races them.
int main(int argc, char** argv) {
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
