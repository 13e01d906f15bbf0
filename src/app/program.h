#pragma once
// The program layer: the one place that names the Linux services and every module. The module
// libraries reach the services only through the interfaces of src/platform/*.h.
#include "app_core/command_table.h"
#include "app_core/startup.h"

namespace brindlex {

// Every module's start-up pieces, in the order run() calls them.
void install_startup_modules(StartupHooks& hooks);

// Every module's page commands (and, in test builds, the test hooks' commands).
void register_all_commands(CommandTable& table);

// Builds the services, the shared state, the shell with its windows, the tray and the command
// handler, then runs the event loop until "Quit"; returns the process exit code.
int run();

}  // namespace brindlex
