#include "dictation/page_recording.h"

#include "dictation/hotkey_coordinator.h"
#include "dictation/pipeline.h"
#include "dictation/pipeline_ports.h"

namespace brindlex {

// The page ends the recording: a hotkey still held over it must not finish it a second time (that
// run would find no audio and report "No audio was captured" for a dictation that worked).
Result<std::string> stop_recording(App& app, PipelinePorts& ports, const TranscriptPasses& passes) {
  (void)claim_current_hotkey_session(dictation_state(app));
  return process_recording(app, ports, passes);
}

}  // namespace brindlex
