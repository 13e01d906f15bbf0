#pragma once
// What the pipeline needs from the rest of the program, behind two small interfaces so that the
// pipeline's order of steps can be tested with fakes. app_pipeline_ports() binds them to the real
// modules (settings, library files, log, status events, HUD, providers, text passes, delivery).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_core/app.h"
#include "app_core/library_files.h"
#include "common/result.h"
#include "dictation/dictation_state.h"

namespace brindlex {

enum class PipelineProvider { openai, groq };

// "OpenAI" or "Groq".
std::string_view provider_display_name(PipelineProvider provider);
PipelineProvider other_provider(PipelineProvider provider);

struct ResolvedProvider {
  PipelineProvider provider;
  std::string key;
};

struct PipelineCorrection {
  std::string from;
  std::string to;
};

// Why a dictation has no active template: the message, and whether the "active_template" setting
// (kept in the keyring) or the templates file could not be read.
struct ActiveTemplateFailure {
  std::string message;
  bool setting_unread = false;
};

struct PipelineVocabulary {
  std::vector<std::string> words;
  std::vector<PipelineCorrection> corrections;
};

struct PipelineSnippet {
  std::string trigger;
  std::string expansion;
};

// A transcription's answer. `unanswered`: the request failed without any reply (the provider could
// not be reached or stopped responding), so the run asks that provider nothing more.
struct TranscriptionAnswer {
  Result<std::string> text;
  bool unanswered = false;
};

class PipelinePorts {
 public:
  virtual ~PipelinePorts() = default;

  // Best effort; never fail.
  virtual void log(std::string_view line) = 0;
  virtual void emit_status(std::string_view status) = 0;           // "recording-status"
  virtual void emit_recording_result(std::string_view shown) = 0;  // "recording-result"
  virtual void emit_snippet_near_miss(std::string_view heard, std::string_view trigger) = 0;
  virtual void hide_hud() = 0;
  virtual void report_error(std::string_view message) = 0;  // "ERROR: " line, HUD hidden, "recording-error"
  // The same report while the run goes on: the HUD keeps showing it.
  virtual void report_error_keeping_hud(std::string_view message) = 0;
  // That report for a library file that cannot be read (the run goes on without it).
  virtual void report_unreadable_library_file(LibraryFile file, std::string_view message) = 0;
  // A notice that the run goes on without something ("recording-notice"): the HUD and the page keep
  // showing the run.
  virtual void report_notice(std::string_view message) = 0;

  // Stops the capture and turns the samples into a 16 kHz mono 16-bit WAV; the caller holds the
  // recorder lock.
  virtual Result<std::vector<std::uint8_t>> take_recording_wav(Recorder& recorder) = 0;

  virtual Result<ResolvedProvider> resolve_provider() = 0;
  virtual Result<std::string> get_api_key(PipelineProvider provider) = 0;
  virtual bool provider_cooling_off(PipelineProvider provider) = 0;

  virtual Result<PipelineVocabulary> get_vocabulary() = 0;
  virtual Result<std::vector<PipelineSnippet>> get_snippets() = 0;

  virtual TranscriptionAnswer transcribe(PipelineProvider provider, const std::string& key,
                                         std::vector<std::uint8_t> wav, const std::vector<std::string>& hints) = 0;
  virtual Result<std::string> format_transcript(PipelineProvider provider, const std::string& key,
                                                const std::string& text,
                                                const std::optional<std::string>& template_body) = 0;

  virtual std::string get_cleanup_mode() = 0;
  virtual bool get_result_display() = 0;
  virtual Expected<std::optional<std::string>, ActiveTemplateFailure> resolve_active_template() = 0;

  // Hands the output to delivery on the main thread; `reply` is called once with the paste's result
  // (dropping it uncalled means the result was lost). A failure means the main thread could not be
  // asked; its text is the shell's.
  virtual Status schedule_delivery(std::string output, std::function<void(Status)> reply) = 0;
};

// The local, network-free text passes, in the pipeline's terms.
class TranscriptPasses {
 public:
  virtual ~TranscriptPasses() = default;
  // Every correction in list order, each on the text the ones before it left.
  virtual std::string apply_corrections(const std::string& text,
                                        const std::vector<PipelineCorrection>& corrections) const = 0;
  virtual std::string apply_vocabulary_spelling(const std::string& text,
                                                const std::vector<std::string>& words) const = 0;
  virtual std::string normalize_for_snippet(const std::string& transcript) const = 0;
  // Index of the first trigger that sounds like the heard text.
  virtual std::optional<std::size_t> find_sounds_like_trigger(const std::vector<std::string>& lowercase_triggers,
                                                              const std::string& heard) const = 0;
  virtual std::optional<std::string> find_snippet_near_miss(const std::vector<std::string>& lowercase_triggers,
                                                            const std::string& heard) const = 0;
  // Both leave the text whole (and the suffix empty) outside the "professional" mode.
  virtual std::pair<std::string, std::string> split_trailing_line_breaks(const std::string& text,
                                                                         const std::string& mode) const = 0;
  virtual std::string apply_spoken_line_breaks(const std::string& text, const std::string& mode) const = 0;
  virtual std::string convert_spoken_quantities(const std::string& text) const = 0;
  virtual std::string apply_spoken_full_stop(const std::string& text) const = 0;
  virtual std::string format_spoken_headings(const std::string& text) const = 0;
  virtual Result<std::string> check_cleanup_result(const std::string& transcript, const std::string& cleaned,
                                                   bool template_active, const std::string& mode) const = 0;
  virtual std::string collapse_line_end_colons(const std::string& cleaned) const = 0;
  virtual std::string restore_heading_spacing(const std::string& dictated, const std::string& cleaned) const = 0;
};

// The real bindings for this application handle.
std::unique_ptr<PipelinePorts> app_pipeline_ports(App& app);
const TranscriptPasses& real_transcript_passes();

}  // namespace brindlex
