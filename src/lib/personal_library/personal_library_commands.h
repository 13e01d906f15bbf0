#pragma once
// The page commands of the personal library, the settings transfer, the template library and
// the diagnostic report.
#include "app_core/command_table.h"

namespace brindlex {

void register_personal_library_commands(CommandTable& table);

}  // namespace brindlex
