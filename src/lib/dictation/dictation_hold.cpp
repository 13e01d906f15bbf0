#include "dictation/dictation_hold.h"

#include <mutex>

#include "dictation/delivery.h"
#include "dictation/dictation_state.h"

namespace brindlex {

DictationHold hold_dictations(App& app) {
  DictationState& state = dictation_state(app);
  // A recording starts and a run of the pipeline works under the permit, so once we hold it
  // nothing can begin; what was begun before shows in the recorder or the pending template.
  if (!state.pipeline_lock.try_acquire()) return DictationHold::in_flight;
  bool begun = state.pipeline_lock.waiting() > 0;
  {
    std::lock_guard lock(state.recorder_mutex);
    // Live, or finished and not yet taken by the pipeline run it was handed to.
    begun = begun || state.recorder.stream != nullptr;
  }
  {
    std::lock_guard lock(state.pending_template_mutex);
    begun = begun || state.pending_template.has_value();
  }
  if (begun) {
    state.pipeline_lock.release();
    return DictationHold::in_flight;
  }
  // Put back on its own timer, not at once: the target may still be reading the pasted text.
  if (app.services.clipboard != nullptr && app_delivery(app).restore_pending()) {
    state.pipeline_lock.release();
    return DictationHold::finishing;
  }
  return DictationHold::held;
}

void release_dictations(App& app) { dictation_state(app).pipeline_lock.release(); }

}  // namespace brindlex
