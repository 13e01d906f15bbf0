#include "dictation/pipeline.h"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app_core/freed_memory.h"
#include "app_core/library_files.h"
#include "common/unicode_text.h"
#include "dictation/deliverable_text.h"
#include "dictation/dictation_state.h"
#include "dictation/pipeline_ports.h"

namespace brindlex {

namespace {

constexpr std::string_view kStatusTranscribing = "transcribing\u2026";
constexpr std::string_view kStatusFormatting = "formatting\u2026";
constexpr std::string_view kStatusDone = "done";

// Releases the pipeline permit on every way out of a run.
class PermitGuard {
 public:
  explicit PermitGuard(PipelineLock& lock) : lock_(lock) {}
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;
  ~PermitGuard() { lock_.release(); }

 private:
  PipelineLock& lock_;
};

// Vocabulary words in order, then each non-empty trimmed snippet trigger not yet in the list
// (equal ignoring ASCII case counts as present: a hash lookup per trigger, not a scan).
std::vector<std::string> build_hint_list(const PipelineVocabulary& vocabulary,
                                         const std::vector<PipelineSnippet>& snippets) {
  std::vector<std::string> hints = vocabulary.words;
  hints.reserve(hints.size() + snippets.size());
  std::unordered_set<std::string> listed;
  listed.reserve(hints.size() + snippets.size());
  for (const auto& hint : hints) listed.insert(text::ascii_lower(hint));
  for (const auto& snippet : snippets) {
    const std::string_view trigger = text::trim(snippet.trigger);
    if (trigger.empty()) continue;
    if (listed.insert(text::ascii_lower(trigger)).second) hints.emplace_back(trigger);
  }
  return hints;
}

// The library files a run reads. One that can't be read costs only what it holds: the run goes on
// without it, and the user is told once which file it was and why (log line and page).
class LibraryReads {
 public:
  explicit LibraryReads(PipelinePorts& ports) : ports_(ports) {}

  PipelineVocabulary vocabulary() {
    auto loaded = ports_.get_vocabulary();
    if (loaded) return std::move(*loaded);
    tell(loaded.error(), LibraryFile::vocabulary, vocabulary_told_);
    return {};
  }

  std::vector<PipelineSnippet> snippets() {
    auto loaded = ports_.get_snippets();
    if (loaded) return std::move(*loaded);
    tell(loaded.error(), LibraryFile::snippets, snippets_told_);
    return {};
  }

  // The active template's body; an unreadable templates file (or setting) means no template this time.
  std::optional<std::string> active_template() {
    auto resolved = ports_.resolve_active_template();
    if (resolved) return std::move(*resolved);
    const ActiveTemplateFailure& failure = resolved.error();
    if (failure.setting_unread)
      tell(failure.message, "the active template", templates_told_);
    else
      tell(failure.message, LibraryFile::templates, templates_told_);
    return std::nullopt;
  }

 private:
  // A library file that cannot be read: the desktop hears of it once per version of the file.
  void tell(const std::string& message, LibraryFile file, bool& told) {
    if (std::exchange(told, true)) return;
    ports_.report_unreadable_library_file(file, goes_on_without(message, library_file_name(file)));
  }
  void tell(const std::string& message, std::string_view left_out, bool& told) {
    if (std::exchange(told, true)) return;
    ports_.report_notice(goes_on_without(message, left_out));
  }
  static std::string goes_on_without(const std::string& message, std::string_view left_out) {
    return message + " \u2014 this dictation goes on without " + std::string(left_out) + ".";
  }

  PipelinePorts& ports_;
  bool vocabulary_told_ = false;
  bool snippets_told_ = false;
  bool templates_told_ = false;
};

std::string lowercased_trigger(const std::string& trigger) { return text::to_lower(text::trim(trigger)); }

// Transcription on P, once more on the other provider when it has a key. `unanswered` gets P when
// its request got no reply at all (unreachable, or it stopped responding).
Result<std::string> transcribe_with_failover(PipelinePorts& ports, const ResolvedProvider& resolved,
                                             const std::vector<std::uint8_t>& wav,
                                             const std::vector<std::string>& hints,
                                             std::optional<PipelineProvider>& unanswered) {
  auto first = ports.transcribe(resolved.provider, resolved.key, wav, hints);
  if (first.text) return std::move(first.text);
  if (first.unanswered) unanswered = resolved.provider;
  const PipelineProvider other = other_provider(resolved.provider);
  auto other_key = ports.get_api_key(other);
  if (!other_key) return std::move(first.text);
  ports.log(std::string("transcribe failed on ") + std::string(provider_display_name(resolved.provider)) + " (" +
            std::string(first.text.error()) + "); retrying on " + std::string(provider_display_name(other)));
  return std::move(ports.transcribe(other, *other_key, wav, hints).text);
}

// The cleanup request with its refusal check, failing over once; the processed text when both fail.
// A provider that did not answer this run's transcription is not asked again: waiting on it once
// more would cost the dictation another stall.
std::string clean_up(PipelinePorts& ports, const TranscriptPasses& passes, const ResolvedProvider& resolved,
                     std::optional<PipelineProvider> unanswered, const std::string& processed,
                     const std::optional<std::string>& template_body, const std::string& mode) {
  if (text::is_blank(processed)) return {};

  PipelineProvider formatter = resolved.provider;
  std::string formatter_key = resolved.key;
  const PipelineProvider other = other_provider(resolved.provider);
  if (auto other_key = ports.get_api_key(other); other_key && unanswered == resolved.provider) {
    ports.log(std::string(provider_display_name(resolved.provider)) +
              " did not answer the transcription; formatting on " + std::string(provider_display_name(other)) +
              " only");
    formatter = other;
    formatter_key = std::move(*other_key);
  } else if (other_key && ports.provider_cooling_off(resolved.provider)) {
    ports.log(std::string(provider_display_name(resolved.provider)) + " is cooling off; formatting on " +
              std::string(provider_display_name(other)) + " first");
    formatter = other;
    formatter_key = std::move(*other_key);
  }

  auto attempt = [&](PipelineProvider provider, const std::string& key) -> Result<std::string> {
    BRINDLEX_TRY(std::string reply, ports.format_transcript(provider, key, processed, template_body));
    return passes.check_cleanup_result(processed, reply, template_body.has_value(), mode);
  };

  auto fall_back = [&](const std::string& message) {
    ports.log(std::string("formatting unavailable (") + std::string(message) + "); pasting raw transcript");
    return processed;
  };

  auto first = attempt(formatter, formatter_key);
  if (first) return std::move(*first);

  const PipelineProvider second_provider = other_provider(formatter);
  if (second_provider == unanswered) return fall_back(first.error());
  auto second_key = ports.get_api_key(second_provider);
  if (!second_key) return fall_back(first.error());
  ports.log(std::string("formatting failed on ") + std::string(provider_display_name(formatter)) + " (" +
            std::string(first.error()) + "); retrying on " + std::string(provider_display_name(second_provider)));
  auto second = attempt(second_provider, *second_key);
  if (second) return std::move(*second);
  return fall_back(second.error());
}

// Hands the output to the main thread and waits for the paste's answer (this thread is one of the
// runtime's blocking pool).
Status deliver(PipelinePorts& ports, std::string output) {
  ports.log("paste: scheduling on main thread");
  auto reply = std::make_shared<std::promise<Status>>();
  std::future<Status> answer = reply->get_future();
  auto answered = std::make_shared<std::once_flag>();
  auto sender = [reply, answered](Status result) {
    std::call_once(*answered, [&] { reply->set_value(std::move(result)); });
  };
  if (auto scheduled = ports.schedule_delivery(std::move(output), std::move(sender)); !scheduled) {
    return fail(std::string("Could not schedule paste on the main thread: ") + std::string(scheduled.error()));
  }
  reply.reset();  // from here the delivery closure holds the only sender
  try {
    return answer.get();
  } catch (const std::future_error& error) {
    if (error.code() == std::future_errc::broken_promise) {
      return fail("Paste result was lost: receiving on a closed channel");
    }
    return fail(std::string("Paste wait task failed: ") + std::string(error.what()));
  } catch (const std::exception& error) {
    return fail(std::string("Paste wait task failed: ") + std::string(error.what()));
  }
}

Result<std::string> run_locked(App& app, PipelinePorts& ports, const TranscriptPasses& passes) {
  DictationState& state = dictation_state(app);

  std::optional<std::string> pending;
  {
    std::lock_guard lock(state.pending_template_mutex);
    pending = std::exchange(state.pending_template, std::nullopt);
  }

  std::string output;
  if (pending) {
    ports.log("template insertion: using the existing paste pipeline");
    output = std::move(*pending);
  } else {
    std::vector<std::uint8_t> wav;
    {
      std::lock_guard lock(state.recorder_mutex);
      BRINDLEX_TRY(wav, ports.take_recording_wav(state.recorder));
    }
    ports.log(std::string("audio captured: ") + std::to_string(wav.size()) + " bytes");

    BRINDLEX_TRY(const ResolvedProvider resolved, ports.resolve_provider());
    ports.log(std::string("provider resolved: ") + std::string(provider_display_name(resolved.provider)));

    LibraryReads library(ports);
    const PipelineVocabulary vocabulary = library.vocabulary();
    // Read once: the hint list and the snippet match work from the same list.
    const std::vector<PipelineSnippet> snippets = library.snippets();
    const std::vector<std::string> hints = build_hint_list(vocabulary, snippets);

    ports.emit_status(kStatusTranscribing);
    ports.log("transcribe: request sent");
    std::optional<PipelineProvider> unanswered;
    BRINDLEX_TRY(std::string transcript, transcribe_with_failover(ports, resolved, wav, hints, unanswered));
    ports.log(std::string("transcribe: got ") + std::to_string(text::char_count(transcript)) + " characters");

    transcript = passes.apply_corrections(transcript, vocabulary.corrections);
    transcript = passes.apply_vocabulary_spelling(transcript, vocabulary.words);

    const std::string heard = passes.normalize_for_snippet(transcript);

    std::vector<std::string> triggers;
    triggers.reserve(snippets.size());
    for (const auto& snippet : snippets) triggers.push_back(lowercased_trigger(snippet.trigger));

    const PipelineSnippet* fired = nullptr;
    for (std::size_t i = 0; i < snippets.size() && !fired; ++i) {
      // A blank trigger (a hand-edited file) would fire on every transcript that normalises to nothing.
      if (!triggers[i].empty() && triggers[i] == heard) fired = &snippets[i];
    }
    if (!fired) {
      // A blank trigger has no words, so it never sounds like anything.
      if (auto i = passes.find_sounds_like_trigger(triggers, heard)) fired = &snippets[*i];
    }

    if (fired) {
      ports.log(std::string(kSnippetFiredLogPrefix) + "\"" + std::string(fired->trigger) + "\" (heard \"" +
                std::string(heard) + "\")");
      output = fired->expansion;
    } else {
      if (auto near = passes.find_snippet_near_miss(triggers, heard)) {
        ports.log(std::string(kSnippetNearMissLogPrefix) + "heard \"" + std::string(heard) + "\", closest \"" +
                  std::string(*near) + "\"");
        if (ports.get_result_display()) ports.emit_snippet_near_miss(heard, *near);
      }

      ports.emit_status(kStatusFormatting);
      const std::optional<std::string> template_body = library.active_template();

      const std::string mode = ports.get_cleanup_mode();
      auto [body, suffix] = passes.split_trailing_line_breaks(transcript, mode);
      std::string processed = passes.apply_spoken_line_breaks(body, mode);
      if (mode == "professional") {
        processed = passes.convert_spoken_quantities(processed);
        processed = passes.apply_spoken_full_stop(processed);
        processed = passes.format_spoken_headings(processed);
      }

      const std::string cleaned = clean_up(ports, passes, resolved, unanswered, processed, template_body, mode);
      output = passes.restore_heading_spacing(processed, passes.collapse_line_end_colons(cleaned)) + suffix;
    }
  }

  // What is shown and logged as done is what reaches the application.
  output = deliverable_text(output);
  const std::string delivered = output;
  BRINDLEX_TRY_VOID(deliver(ports, std::move(output)));

  ports.log("paste: done \u2014 dictation complete");
  std::string shown = ports.get_result_display() ? delivered : std::string();
  ports.emit_recording_result(shown);
  ports.emit_status(kStatusDone);
  ports.hide_hud();
  return shown;
}

std::string exception_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("The dictation failed: ") + std::string(e.what());
  } catch (...) {
    return "The dictation failed.";
  }
}

}  // namespace

Result<std::string> run_pipeline(App& app, PipelinePorts& ports, const TranscriptPasses& passes) {
  ports.log("pipeline: waiting for lock");
  dictation_state(app).pipeline_lock.acquire();
  PermitGuard permit(dictation_state(app).pipeline_lock);
  ports.log("pipeline: lock acquired");
  Result<std::string> result = fail("");
  try {
    result = run_locked(app, ports, passes);
  } catch (...) {
    result = fail(exception_message(std::current_exception()));
  }
  // The recording, its WAV and the requests are freed by now: a long dictation must not leave
  // its memory with the program.
  return_freed_memory();
  return result;
}

void finish_recording_task(App& app, PipelinePorts& ports, const TranscriptPasses& passes) {
  auto result = run_pipeline(app, ports, passes);
  if (!result) {
    ports.hide_hud();
    ports.report_error(result.error());
  }
}

Result<std::string> process_recording(App& app, PipelinePorts& ports, const TranscriptPasses& passes) {
  auto result = run_pipeline(app, ports, passes);
  if (!result) ports.hide_hud();
  return result;
}

}  // namespace brindlex
