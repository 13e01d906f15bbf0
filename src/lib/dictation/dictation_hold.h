#pragma once
// Holding the dictations for a restart: a restart must not cut short a recording, its requests or
// its paste, nor leave the user's clipboard text behind.
#include "app_core/app.h"
#include "app_core/startup.h"

namespace brindlex {

// Main thread. `held` when no recording is live, no run of the pipeline is under way or queued
// and no clipboard restore is still due; the pipeline's permit is then kept, so no dictation or
// template insertion starts until release_dictations.
DictationHold hold_dictations(App& app);
// Gives the permit that hold_dictations kept back (a restart that could not start the program).
void release_dictations(App& app);

}  // namespace brindlex
