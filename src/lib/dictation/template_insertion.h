#pragma once
// Pastes a stored template into the application the user works in: queues its body as the pending
// template, hides the main window, waits kTemplateFocusDelay and runs the pipeline.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

class PipelinePorts;
class TranscriptPasses;

inline constexpr std::chrono::milliseconds kTemplateFocusDelay{600};

// Blocks until the run ends. Success answers nothing (JSON null on the page).
Status insert_template(App& app, std::string_view name);

// The same with its collaborators given (tests).
struct TemplateInsertionPorts {
  std::function<Result<std::vector<std::pair<std::string, std::string>>>()> load_templates;  // name, body
  std::function<void(bool visible)> set_main_window_visible;
  std::function<void(std::chrono::milliseconds)> wait;
};
Status insert_template(App& app, std::string_view name, TemplateInsertionPorts& templates, PipelinePorts& ports,
                       const TranscriptPasses& passes);

}  // namespace brindlex
