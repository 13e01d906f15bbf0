// The pipeline's entries bound to the real modules of the application handle: settings, library
// files, log, status events, HUD, providers, the text passes and delivery on the main thread.
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_core/hud_window.h"
#include "app_core/library_files.h"
#include "app_core/log_file.h"
#include "app_core/setting_keys.h"
#include "app_core/status_events.h"
#include "dictation/active_template.h"
#include "dictation/cleanup_request.h"
#include "dictation/delivery.h"
#include "dictation/hotkey_coordinator.h"
#include "dictation/page_recording.h"
#include "dictation/pipeline.h"
#include "dictation/pipeline_ports.h"
#include "dictation/provider_health.h"
#include "dictation/recording_wav.h"
#include "dictation/speech_to_text.h"
#include "dictation/template_insertion.h"
#include "platform/main_thread.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "transcript_text/cleanup_check.h"
#include "transcript_text/corrections.h"
#include "transcript_text/heading_spacing.h"
#include "transcript_text/headings.h"
#include "transcript_text/line_breaks.h"
#include "transcript_text/quantities.h"
#include "transcript_text/snippet_match.h"

namespace brindlex {

namespace {

// Every value but openai becomes groq, here and in from_provider, so a further provider needs both
// converters changed; otherwise it would silently be treated as Groq.
Provider to_provider(PipelineProvider provider) {
  return provider == PipelineProvider::openai ? Provider::openai : Provider::groq;
}

PipelineProvider from_provider(Provider provider) {
  return provider == Provider::openai ? PipelineProvider::openai : PipelineProvider::groq;
}

// Holds nothing but a reference to the application, which must outlive this object and the tasks
// it posts. Methods that share their name with the function they forward to call it with a leading
// ::brindlex::, because plain name lookup would stop at the member itself.
class AppPipelinePorts final : public PipelinePorts {
 public:
  explicit AppPipelinePorts(App& app) : app_(app) {}

  void log(std::string_view line) override { append_log(app_, line); }
  void emit_status(std::string_view status) override { emit_recording_status(app_, status); }
  void emit_recording_result(std::string_view shown) override {
    // Parentheses make the payload a JSON string; with braces, nlohmann::json could build a
    // one-element array instead.
    emit_event(app_, "recording-result", nlohmann::json(std::string(shown)));
  }
  void emit_snippet_near_miss(std::string_view heard, std::string_view trigger) override {
    nlohmann::ordered_json payload;
    payload["heard"] = std::string(heard);
    payload["trigger"] = std::string(trigger);
    // The conversion to plain json sorts the keys, and "heard" before "trigger" is already that
    // order.
    emit_event(app_, "snippet-near-miss", nlohmann::json(payload));
  }
  void hide_hud() override { set_hud_visible(app_, false); }
  void report_error(std::string_view message) override { ::brindlex::report_error(app_, message); }
  void report_error_keeping_hud(std::string_view message) override {
    ::brindlex::report_error_keeping_hud(app_, message);
  }
  void report_unreadable_library_file(LibraryFile file, std::string_view message) override {
    ::brindlex::report_unreadable_library_file(app_, file, message);
  }
  void report_notice(std::string_view message) override { ::brindlex::report_notice(app_, message); }

  Result<std::vector<std::uint8_t>> take_recording_wav(Recorder& recorder) override {
    return ::brindlex::take_recording_wav(recorder);
  }

  // Provider and key are handed on as the pair that was resolved together, so a key is not sent to
  // the other provider.
  Result<ResolvedProvider> resolve_provider() override {
    BRINDLEX_TRY(ProviderKey resolved, ::brindlex::resolve_provider(app_));
    return ResolvedProvider{from_provider(resolved.provider), std::move(resolved.key)};
  }
  Result<std::string> get_api_key(PipelineProvider provider) override {
    return ::brindlex::get_api_key(app_, to_provider(provider));
  }
  bool provider_cooling_off(PipelineProvider provider) override {
    return ::brindlex::provider_cooling_off(app_, to_provider(provider));
  }

  // A failed read returns its error through BRINDLEX_TRY, so the pipeline can tell it from an
  // empty vocabulary. The loaded record belongs to this call, which is why its strings can be
  // moved out; the loop variable must stay a non-const reference for that.
  Result<PipelineVocabulary> get_vocabulary() override {
    BRINDLEX_TRY(records::Vocabulary stored, ::brindlex::get_vocabulary(app_));
    PipelineVocabulary vocabulary;
    vocabulary.words = std::move(stored.words);
    for (auto& correction : stored.corrections) {
      vocabulary.corrections.push_back({std::move(correction.from), std::move(correction.to)});
    }
    return vocabulary;
  }
  // Keeps the stored order, one result for each stored snippet, and returns a read error instead
  // of an empty list.
  Result<std::vector<PipelineSnippet>> get_snippets() override {
    BRINDLEX_TRY(std::vector<records::Snippet> stored, ::brindlex::get_snippets(app_));
    std::vector<PipelineSnippet> snippets;
    snippets.reserve(stored.size());
    for (auto& snippet : stored) snippets.push_back({std::move(snippet.trigger), std::move(snippet.expansion)});
    return snippets;
  }

  TranscriptionAnswer transcribe(PipelineProvider provider, const std::string& key, std::vector<std::uint8_t> wav,
                                 const std::vector<std::string>& hints) override {
    // A view over wav's own buffer, with no copy made; it is valid only until this method returns,
    // when the by-value parameter is destroyed.
    const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
    TranscriptionAnswer answer;
    auto text = ::brindlex::transcribe(app_, bytes, to_provider(provider), key, hints);
    if (text) {
      answer.text = std::move(*text);
    } else {
      // The kind is copied into a flag because answer.text carries only a message, and without the
      // flag the pipeline could not tell an unanswered request from other failures.
      answer.unanswered = text.error().kind == ProviderFailureKind::unanswered;
      answer.text = fail(std::move(text.error().message));
    }
    return answer;
  }
  Result<std::string> format_transcript(PipelineProvider provider, const std::string& key, const std::string& text,
                                        const std::optional<std::string>& template_body) override {
    return ::brindlex::format_transcript(app_, to_provider(provider), key, text, template_body);
  }

  std::string get_cleanup_mode() override { return ::brindlex::get_cleanup_mode(app_); }
  bool get_result_display() override { return ::brindlex::get_result_display(app_); }
  // Forwards the detailed form, since the short one drops setting_unread from the failure.
  Expected<std::optional<std::string>, ActiveTemplateFailure> resolve_active_template() override {
    return ::brindlex::resolve_active_template_detailed(app_);
  }

  // Answers in two stages. A failure returned here means nothing was posted and reply will not be
  // called; success means only that the task was posted, and the outcome of the delivery comes
  // later, through reply, on the main thread.
  Status schedule_delivery(std::string output, std::function<void(Status)> reply) override {
    platform::MainThread* main_thread = app_.services.main_thread;
    if (main_thread == nullptr) return fail("the main thread is not running");
    // The task captures the application, not this: the callers in this file own the ports object
    // for one call, and it may be gone when the task runs.
    App& app = app_;
    // The lambda is mutable so that the output and the callback can be moved on to the delivery,
    // which also means the task can do its work only once.
    main_thread->post([&app, output = std::move(output), reply = std::move(reply)]() mutable {
      // Checked when the task runs, not when it is posted. The missing-service path must call
      // reply as well, or a pipeline waiting for the outcome would get none.
      if (app.services.clipboard == nullptr || app.services.key_injector == nullptr) {
        reply(fail("Could not copy text to clipboard: no clipboard is available"));
        return;
      }
      app_delivery(app).deliver_text(std::move(output), std::move(reply));
    });
    return {};
  }

 private:
  App& app_;
};

// Adapts the transcript_text functions to the pipeline's interface, converting types where the two
// sides differ and forwarding the rest. It has no fields and its methods are const, which is what
// lets one instance be shared by all callers.
class RealTranscriptPasses final : public TranscriptPasses {
 public:
  std::string apply_corrections(const std::string& text,
                                const std::vector<PipelineCorrection>& corrections) const override {
    // The views are built from the caller's corrections, which outlive this call, and keep their
    // order.
    std::vector<transcript_text::CorrectionView> views;
    views.reserve(corrections.size());
    for (const auto& correction : corrections) views.push_back({correction.from, correction.to});
    return transcript_text::apply_corrections(text, views);
  }
  std::string apply_vocabulary_spelling(const std::string& text, const std::vector<std::string>& words) const override {
    return transcript_text::apply_vocabulary_spelling(text, words);
  }
  std::string normalize_for_snippet(const std::string& transcript) const override {
    return transcript_text::normalize_for_snippet(transcript);
  }
  std::optional<std::size_t> find_sounds_like_trigger(const std::vector<std::string>& lowercase_triggers,
                                                      const std::string& heard) const override {
    return transcript_text::find_sounds_like_trigger(lowercase_triggers, heard);
  }
  std::optional<std::string> find_snippet_near_miss(const std::vector<std::string>& lowercase_triggers,
                                                    const std::string& heard) const override {
    return transcript_text::find_snippet_near_miss(lowercase_triggers, heard);
  }
  std::pair<std::string, std::string> split_trailing_line_breaks(const std::string& text,
                                                                 const std::string& mode) const override {
    // The body becomes first and the suffix second; both are strings, so a swap would compile
    // unnoticed.
    auto split = transcript_text::split_trailing_line_breaks(text, mode);
    return {std::move(split.body), std::move(split.suffix)};
  }
  std::string apply_spoken_line_breaks(const std::string& text, const std::string& mode) const override {
    return transcript_text::apply_spoken_line_breaks(text, mode);
  }
  std::string convert_spoken_quantities(const std::string& text) const override {
    return transcript_text::convert_spoken_quantities(text);
  }
  std::string apply_spoken_full_stop(const std::string& text) const override {
    return transcript_text::apply_spoken_full_stop(text);
  }
  std::string format_spoken_headings(const std::string& text) const override {
    return transcript_text::format_spoken_headings(text);
  }
  Result<std::string> check_cleanup_result(const std::string& transcript, const std::string& cleaned,
                                           bool template_active, const std::string& mode) const override {
    return transcript_text::check_cleanup_result(transcript, cleaned, template_active, mode);
  }
  std::string collapse_line_end_colons(const std::string& cleaned) const override {
    return transcript_text::collapse_line_end_colons(cleaned);
  }
  std::string restore_heading_spacing(const std::string& dictated, const std::string& cleaned) const override {
    return transcript_text::restore_heading_spacing(dictated, cleaned);
  }
};

}  // namespace

// Makes a new adapter for each call. The caller owns it, and the application must outlive it.
std::unique_ptr<PipelinePorts> app_pipeline_ports(App& app) { return std::make_unique<AppPipelinePorts>(app); }

// Built on first use, which C++ makes thread-safe for a local static, and kept until the program
// exits, so the reference stays valid after the call.
const TranscriptPasses& real_transcript_passes() {
  static const RealTranscriptPasses passes;
  return passes;
}

// Fills in the real window, file and timing operations, then hands over to the five-argument
// overload that does the insertion.
Status insert_template(App& app, std::string_view name) {
  TemplateInsertionPorts templates;
  templates.load_templates = [&app]() -> Result<std::vector<std::pair<std::string, std::string>>> {
    BRINDLEX_TRY(std::vector<records::Template> stored, ::brindlex::load_templates(app));
    std::vector<std::pair<std::string, std::string>> named;
    named.reserve(stored.size());
    // Two templates with the same name both stay in the list, in stored order; duplicates are not
    // resolved here.
    for (auto& entry : stored) named.emplace_back(std::move(entry.name), std::move(entry.body));
    return named;
  };
  // Posts the change and returns without waiting, so the window may still be in its old state
  // afterwards. When a service is absent the change is skipped and the caller is not told.
  templates.set_main_window_visible = [&app](bool visible) {
    if (app.services.main_thread == nullptr) return;
    app.services.main_thread->post([&app, visible] {
      if (app.services.shell == nullptr) return;
      if (visible) {
        (void)app.services.shell->show_window(kMainWindowLabel);
      } else {
        (void)app.services.shell->hide_window(kMainWindowLabel);
      }
    });
  };
  // Blocks the calling thread. On the main thread this would also hold up the posted window
  // changes, so the insertion has to run on another one.
  templates.wait = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  auto ports = app_pipeline_ports(app);
  return insert_template(app, name, templates, *ports, real_transcript_passes());
}

// The argument count picks the overload: the three-argument form is the pipeline itself, so this
// is no recursion. The same holds for the wrappers below.
Result<std::string> run_pipeline(App& app) {
  auto ports = app_pipeline_ports(app);
  return run_pipeline(app, *ports, real_transcript_passes());
}

void finish_recording_task(App& app) {
  try {
    // Built inside the try block, so an exception while making the ports is caught as well.
    auto ports = app_pipeline_ports(app);
    finish_recording_task(app, *ports, real_transcript_passes());
  } catch (...) {
    // A task entry: nothing may escape into the runtime.
  }
}

Result<std::string> process_recording(App& app) {
  auto ports = app_pipeline_ports(app);
  return process_recording(app, *ports, real_transcript_passes());
}

// Returns as soon as the task is handed over, and starts nothing when there is no runtime. The
// task calls the one-argument finish_recording_task, the form that catches exceptions, and holds
// the application by reference, so the application must outlive it.
void spawn_hotkey_pipeline(App& app) {
  if (app.services.runtime == nullptr) return;
  app.services.runtime->spawn_blocking([&app] { finish_recording_task(app); });
}

Result<std::string> stop_recording(App& app) {
  auto ports = app_pipeline_ports(app);
  return stop_recording(app, *ports, real_transcript_passes());
}

}  // namespace brindlex
