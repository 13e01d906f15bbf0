#pragma once
// The page's Stop button: runs the pipeline on the recording the page started.
#include <string>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

class PipelinePorts;
class TranscriptPasses;

// Claims the hotkey session first, so that releasing a hotkey held meanwhile does not start a
// second run. Answers with the shown text or the pipeline's message (HUD hidden, nothing logged).
// Blocks until the run ends.
Result<std::string> stop_recording(App& app);
Result<std::string> stop_recording(App& app, PipelinePorts& ports, const TranscriptPasses& passes);

}  // namespace brindlex
