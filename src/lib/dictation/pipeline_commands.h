#pragma once
// The page commands that end in the dictation pipeline: stop_recording and insert_template. Both
// run on the runtime's blocking pool and answer when the dictation has finished.
#include "app_core/command_table.h"

namespace brindlex {

void register_pipeline_commands(CommandTable& table);

}  // namespace brindlex
