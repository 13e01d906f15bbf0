/*
 * Names the two speech providers and swaps one for the other; any value but openai counts as groq.
 */
#include "dictation/pipeline_ports.h"

namespace brindlex {

std::string_view provider_display_name(PipelineProvider provider) {
  return provider == PipelineProvider::openai ? "OpenAI" : "Groq";
}

PipelineProvider other_provider(PipelineProvider provider) {
  return provider == PipelineProvider::openai ? PipelineProvider::groq : PipelineProvider::openai;
}

}  // namespace brindlex
