/*
 * Finds a stored template by name and pastes it by sending it through the recording pipeline as
 * pending text. The body has to be queued before the window is hidden and process_recording runs.
 * The pipeline lock, recorder and pending slot in DictationState decide whether queueing is
 * allowed.
 */
#include "dictation/template_insertion.h"

#include <optional>
#include <string>

#include "common/unicode_text.h"
#include "dictation/dictation_state.h"
#include "dictation/pipeline.h"
#include "dictation/pipeline_ports.h"

namespace brindlex {

namespace {

// Steps that queue the body; the permit is held only here, never across a wait.
Status queue_template_body(DictationState& state, std::string body) {
  // Does not wait: a busy pipeline is reported at once. The Permit below gives the lock back on
  // each return path.
  if (!state.pipeline_lock.try_acquire()) return fail("Brindlex is still processing the previous recording.");
  struct Permit {
    PipelineLock& lock;
    ~Permit() { lock.release(); }
  } permit{state.pipeline_lock};
  {
    std::lock_guard lock(state.recorder_mutex);
    if (state.recorder.stream) return fail("Stop the current recording before inserting a template.");
  }
  std::lock_guard lock(state.pending_template_mutex);
  if (state.pending_template) return fail("A template is already being inserted.");
  state.pending_template = std::move(body);
  return {};
}

}  // namespace

Status insert_template(App& app, std::string_view name, TemplateInsertionPorts& templates, PipelinePorts& ports,
                       const TranscriptPasses& passes) {
  const std::string_view wanted = text::trim(name);
  if (wanted.empty()) return fail("Template name is empty.");

  BRINDLEX_TRY(const auto stored, templates.load_templates());
  std::optional<std::string> body;
  for (const auto& [stored_name, stored_body] : stored) {
    // The first match wins, so of "Letter" and "letter" the one stored earlier is used.
    if (text::equals_ignore_case(stored_name, wanted)) {
      body = stored_body;
      break;
    }
  }
  if (!body) return fail("That template could not be found.");

  // A refusal returns here, while the main window is still visible.
  BRINDLEX_TRY_VOID(queue_template_body(dictation_state(app), std::move(*body)));

  templates.set_main_window_visible(false);
  templates.wait(kTemplateFocusDelay);

  auto result = process_recording(app, ports, passes);
  if (!result) {
    // Hidden above, so a failed run has to bring the window back.
    templates.set_main_window_visible(true);
    ports.report_error(result.error());
    return fail(result.error());
  }
  return {};
}

}  // namespace brindlex
