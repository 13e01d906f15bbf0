/*
 * Lets a test run the pipeline without network, microphone or screen and then read what it did, in
 * order. Before the run the test fills the public fields with answers, failures and modes; the
 * ports hand them out and note their actions in one journal. Lookups of keys, vocabulary,
 * snippets, cleanup mode and template leave no journal line. The text passes hold no state beyond
 * two scripted maps, and some of them change the text so visibly that the result shows which ran
 * and in which order.
 */
#pragma once
// Stand-ins for everything the pipeline calls: scripted provider answers, library lists, settings,
// and a delivery that answers at once (or as a test says). Every call is journaled in order in
// `journal` ("log: …", "status: …", "transcribe: OpenAI", "format: Groq", "deliver: …", …).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/unicode_text.h"
#include "dictation/pipeline_ports.h"

namespace brindlex::testing {

class FakePipelinePorts : public PipelinePorts {
 public:
  void log(std::string_view line) override { note("log: " + std::string(line)); }
  void emit_status(std::string_view status) override { note("status: " + std::string(status)); }
  void emit_recording_result(std::string_view shown) override { note("recording-result: " + std::string(shown)); }
  void emit_snippet_near_miss(std::string_view heard, std::string_view trigger) override {
    note("snippet-near-miss: " + std::string(heard) + " / " + std::string(trigger));
  }
  void hide_hud() override { note("hud: hidden"); }
  void report_error(std::string_view message) override { note("recording-error: " + std::string(message)); }
  void report_error_keeping_hud(std::string_view message) override {
    note("recording-error (HUD kept): " + std::string(message));
  }
  void report_notice(std::string_view message) override { note("recording-notice: " + std::string(message)); }
  // The pages get the same notice; which file it was is kept in `unreadable`.
  void report_unreadable_library_file(LibraryFile file, std::string_view message) override {
    unreadable.push_back(library_file_name(file));
    report_notice(message);
  }
  std::vector<std::string> unreadable;

  Result<std::vector<std::uint8_t>> take_recording_wav(Recorder& recorder) override {
    note("take_recording_wav");
    // The stream goes away even when the scripted wav is a failure, so the recording is used up
    // either way.
    recorder.stream.reset();
    if (wav) return *wav;
    return fail(wav.error());
  }

  Result<ResolvedProvider> resolve_provider() override {
    // The active provider comes first and the other one only if the active has no key. With Groq
    // active and only an OpenAI key set, the answer is OpenAI with that key; with no key at all it
    // is a failure.
    if (keys.count(active)) return ResolvedProvider{active, keys.at(active)};
    const PipelineProvider other = other_provider(active);
    if (keys.count(other)) return ResolvedProvider{other, keys.at(other)};
    return fail("Add an OpenAI or Groq API key in AI & API.");
  }
  Result<std::string> get_api_key(PipelineProvider provider) override {
    if (keys.count(provider)) return keys.at(provider);
    return fail("Add your " + std::string(provider_display_name(provider)) + " API key in AI & API.");
  }
  // Being listed is what counts: the bool stored with the provider is not read.
  bool provider_cooling_off(PipelineProvider provider) override { return cooling_off.count(provider) > 0; }

  Result<PipelineVocabulary> get_vocabulary() override {
    if (vocabulary_failure) return fail(*vocabulary_failure);
    return vocabulary;
  }
  Result<std::vector<PipelineSnippet>> get_snippets() override {
    // Counted before the failure is looked at, so a failed read counts as well.
    ++snippet_reads;
    if (snippets_failure) return fail(*snippets_failure);
    return snippets;
  }

  TranscriptionAnswer transcribe(PipelineProvider provider, const std::string& key, std::vector<std::uint8_t> audio,
                                 const std::vector<std::string>& hints) override {
    note("transcribe: " + std::string(provider_display_name(provider)) + " key=" + key);
    last_hints = hints;
    last_audio_size = audio.size();
    TranscriptionAnswer answer{next(transcripts, provider)};
    // Marks a failure as one without any reply. A scripted text is not marked even when the
    // provider is in unanswering, since an answer with text did come.
    answer.unanswered = !answer.text && unanswering.count(provider) > 0;
    return answer;
  }
  Result<std::string> format_transcript(PipelineProvider provider, const std::string& key, const std::string& text,
                                        const std::optional<std::string>& template_body) override {
    note("format: " + std::string(provider_display_name(provider)) + " key=" + key + " text=" + text +
         (template_body ? " template=" + *template_body : ""));
    return next(cleanups, provider);
  }

  std::string get_cleanup_mode() override { return mode; }
  bool get_result_display() override { return show_result; }
  Expected<std::optional<std::string>, ActiveTemplateFailure> resolve_active_template() override {
    if (template_failure) return std::unexpected(ActiveTemplateFailure{*template_failure, template_setting_unread});
    return active_template;
  }

  Status schedule_delivery(std::string output, std::function<void(Status)> reply) override {
    note("deliver: " + output);
    // Recorded before the outcomes below, so delivered also lists texts whose scheduling fails or
    // whose reply does not come.
    delivered.push_back(output);
    if (schedule_failure) return fail(*schedule_failure);
    if (drop_delivery) return {};  // the closure goes away unanswered
    if (on_delivery) {
      // The test takes over the reply and can call it later, which keeps the delivery open while
      // it checks something else.
      on_delivery(std::move(reply));
      return {};
    }
    // The answer arrives before this function returns, so the pipeline must cope with a reply made
    // during the scheduling call.
    reply(delivery_result);
    return {};
  }

  std::vector<std::string> journal_snapshot() {
    // A copy made under the lock, because the pipeline may still be adding lines from another
    // thread.
    std::lock_guard lock(mutex_);
    return journal;
  }
  // Only the journal lines that start with the prefix.
  std::vector<std::string> lines(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : journal_snapshot()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  // Scripted answers per provider, consumed in order; when a provider's list runs out, the last
  // answer repeats.
  using Answers = std::map<PipelineProvider, std::deque<Result<std::string>>>;

  Result<std::vector<std::uint8_t>> wav = std::vector<std::uint8_t>(1000, 0);
  PipelineProvider active = PipelineProvider::groq;
  // Only Groq, the active provider, has a key by default; a test of the fallback has to add one
  // for OpenAI.
  std::map<PipelineProvider, std::string> keys{{PipelineProvider::groq, "gsk-test"}};
  std::map<PipelineProvider, bool> cooling_off;
  PipelineVocabulary vocabulary;
  std::vector<PipelineSnippet> snippets;
  std::optional<std::string> vocabulary_failure;
  std::optional<std::string> snippets_failure;
  int snippet_reads = 0;
  Answers transcripts;
  std::set<PipelineProvider> unanswering;  // their failed transcriptions got no reply at all
  Answers cleanups;
  std::string mode = "exact";
  bool show_result = true;
  std::optional<std::string> active_template;
  std::optional<std::string> template_failure;
  bool template_setting_unread = false;  // template_failure is the setting's read
  std::optional<std::string> schedule_failure;
  bool drop_delivery = false;
  Status delivery_result;
  std::function<void(std::function<void(Status)>)> on_delivery;

  std::vector<std::string> journal;
  std::vector<std::string> delivered;
  std::vector<std::string> last_hints;
  std::size_t last_audio_size = 0;

 private:
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    journal.push_back(std::move(line));
  }
  static Result<std::string> next(Answers& answers, PipelineProvider provider) {
    auto found = answers.find(provider);
    if (found == answers.end() || found->second.empty()) return fail("no answer scripted");
    // Copied before the pop, which would destroy the entry. The last entry is not popped: a list
    // of A and B gives A, B, B and so on, while a provider with no list gets the failure above.
    Result<std::string> answer = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return answer;
  }
  std::mutex mutex_;
};

// Text passes reduced to what the pipeline's order can be seen through: corrections replace
// whole texts, the snippet tiers compare lowercased trimmed texts ("sounds like" = equal ignoring
// blanks), near misses and refusals are scripted, the structure passes tag the text.
class FakeTranscriptPasses : public TranscriptPasses {
 public:
  std::string apply_corrections(const std::string& text,
                                const std::vector<PipelineCorrection>& corrections) const override {
    std::string corrected = text;
    // Each correction sees the result of the one before and must match the whole text. With a to b
    // and b to c, "a" ends as "c", while "say a" stays as it is.
    for (const auto& c : corrections) corrected = corrected == c.from ? c.to : corrected;
    return corrected;
  }
  std::string apply_vocabulary_spelling(const std::string& text, const std::vector<std::string>&) const override {
    return text;
  }
  std::string normalize_for_snippet(const std::string& transcript) const override {
    return text::to_lower(text::trim(transcript));
  }
  std::optional<std::size_t> find_sounds_like_trigger(const std::vector<std::string>& triggers,
                                                      const std::string& heard) const override {
    auto squeeze = [](std::string s) {
      std::erase(s, ' ');
      return s;
    };
    // Without this a blank text would match a trigger made only of blanks, as both squeeze to
    // nothing.
    if (squeeze(heard).empty()) return std::nullopt;
    for (std::size_t i = 0; i < triggers.size(); ++i) {
      // The first match in the list wins. "kind regards" and "kindregards" are equal here, but
      // letter case still counts.
      if (squeeze(triggers[i]) == squeeze(heard)) return i;
    }
    return std::nullopt;
  }
  std::optional<std::string> find_snippet_near_miss(const std::vector<std::string>& triggers,
                                                    const std::string& heard) const override {
    for (const auto& trigger : triggers) {
      // The scripted trigger is reported only if it is also in the list passed in.
      if (near_misses.count(heard) && near_misses.at(heard) == trigger) return trigger;
    }
    return std::nullopt;
  }
  std::pair<std::string, std::string> split_trailing_line_breaks(const std::string& text,
                                                                 const std::string& mode) const override {
    // The leading blank keeps "renew paragraph" from counting as the command. A text that is
    // nothing but the command has no such blank and gets its own check. "hello new paragraph" in
    // professional mode gives "hello" and two line feeds; in other modes the text stays whole.
    const std::string command = " new paragraph";
    if (mode == "professional" && text == "new paragraph") return {"", "\n\n"};
    if (mode == "professional" && text.ends_with(command)) {
      return {text.substr(0, text.size() - command.size()), "\n\n"};
    }
    return {text, ""};
  }
  std::string apply_spoken_line_breaks(const std::string& text, const std::string&) const override { return text; }
  // The tags are appended, so their order is the order of the passes: quantities, then full stop,
  // then headings turns "hi" into "hi[q][s][h]".
  std::string convert_spoken_quantities(const std::string& text) const override { return text + "[q]"; }
  std::string apply_spoken_full_stop(const std::string& text) const override { return text + "[s]"; }
  std::string format_spoken_headings(const std::string& text) const override { return text + "[h]"; }
  Result<std::string> check_cleanup_result(const std::string&, const std::string& cleaned, bool,
                                           const std::string&) const override {
    if (refused.count(cleaned))
      return fail("Formatting returned 0.10\u00d7 the dictation \u2014 treating it as a refusal.");
    return cleaned;
  }
  std::string collapse_line_end_colons(const std::string& cleaned) const override { return cleaned; }
  std::string restore_heading_spacing(const std::string&, const std::string& cleaned) const override { return cleaned; }

  std::map<std::string, std::string> near_misses;  // heard → trigger reported as a near miss
  std::map<std::string, bool> refused;             // cleanup replies the refusal check rejects
};

}  // namespace brindlex::testing
