/*
 * Runs the dictation pipeline against fake ports and transcript passes, then checks the journal
 * the fakes keep and the text they deliver. A run takes the permit, fetches the audio, transcribes
 * it, applies corrections and snippets, asks for a cleanup if no snippet fired, and pastes. Most
 * failures before the paste have a fallback, so many tests script one provider to fail and check
 * who is asked next and what is pasted. The runs in a test share one App, so its pipeline lock
 * must be free again when each ends. The last tests use real threads to check queueing and waiting
 * for the paste.
 */
#include "dictation/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <random>
#include <thread>

#include "common/unicode_text.h"
#include "dictation/dictation_state.h"
#include "fake_pipeline_ports.h"
#include "support/wait_until.h"

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using testing::FakePipelinePorts;
using testing::FakeTranscriptPasses;
using ::testing::IsEmpty;
using ::testing::Not;

// Shared by the scripted failure and the expected log line, so the test proves that the provider's
// message is quoted unchanged.
const std::string kNoSpeech = "No speech was detected \u2014 try speaking a little louder.";

// The default script is a run that succeeds on Groq alone: "hello world" is heard and "Hello
// world." comes back from the cleanup. Tests override just the part they are about. OpenAI has no
// key until give_openai_key is called, so by default there is no second provider to fall back on.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    app.dictation = std::make_shared<DictationState>();
    ports.transcripts[PipelineProvider::groq] = {std::string("hello world")};
    ports.cleanups[PipelineProvider::groq] = {std::string("Hello world.")};
  }

  // Uses the fixture's own ports. Tests that loop over cases call run_pipeline with fresh ports
  // instead, so journal lines from one case can't satisfy the next, while app stays shared.
  Result<std::string> run() { return run_pipeline(app, ports, passes); }
  void give_openai_key() { ports.keys[PipelineProvider::openai] = "sk-test"; }

  App app;
  FakePipelinePorts ports;
  FakeTranscriptPasses passes;
};

// The whole journal is compared, so an added, missing or moved step fails here first. The 11
// characters logged are the length of "hello world". The result event and the done status come
// after the delivery, so the page never shows success for a paste that has not happened.
TEST_F(PipelineTest, RecordingRunLogsEmitsAndDeliversInOrder) {
  auto shown = run();
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, "Hello world.");
  EXPECT_THAT(
      ports.journal_snapshot(),
      ElementsAre("log: pipeline: waiting for lock", "log: pipeline: lock acquired", "take_recording_wav",
                  "log: audio captured: 1000 bytes", "log: provider resolved: Groq", "status: transcribing\u2026",
                  "log: transcribe: request sent", "transcribe: Groq key=gsk-test",
                  "log: transcribe: got 11 characters", "status: formatting\u2026",
                  "format: Groq key=gsk-test text=hello world", "log: paste: scheduling on main thread",
                  "deliver: Hello world.", "log: paste: done \u2014 dictation complete",
                  "recording-result: Hello world.", "status: done", "hud: hidden"));
  EXPECT_FALSE(dictation_state(app).pipeline_lock.is_held());
}

// Turning the display off changes what is shown, not what is pasted. The recording-result event is
// still sent, with empty text, and the returned string is empty too.
TEST_F(PipelineTest, ResultDisplayOffSendsAndReturnsTheEmptyText) {
  ports.show_result = false;
  auto shown = run();
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "");
  EXPECT_THAT(ports.delivered, ElementsAre("Hello world."));
  EXPECT_THAT(ports.lines("recording-result"), ElementsAre("recording-result: "));
}

// Words come first, unchanged, then each trigger that is new after trimming and ignoring ASCII
// case. "  sign off " enters as "sign off", so the later "Sign Off" is dropped; "api" and
// "BRINDLEX" match vocabulary words; the blank one vanishes. "apis" stays because whole strings
// are compared, not prefixes.
TEST_F(PipelineTest, HintListHoldsWordsThenNewTrimmedTriggers) {
  ports.vocabulary.words = {"Brindlex", "API"};
  ports.snippets = {{"  sign off ", "Best"},
                    {"api", "dup by case"},
                    {"BRINDLEX", "dup"},
                    {"   ", "blank"},
                    {"Sign Off", "dup of an earlier trigger"},
                    {"apis", "longer"}};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.last_hints, ElementsAre("Brindlex", "API", "sign off", "apis"));
}

// The hint list as a scan of the list built so far gives it, over generated libraries: case
// variants (ASCII only counts), blanks around triggers, repeated words and non-ASCII letters.
TEST_F(PipelineTest, HintListMatchesTheListScanOverGeneratedLibraries) {
  // A deliberately simple reference: vocabulary words are copied as they are, blanks and repeats
  // included, and only triggers are trimmed and filtered. Each trigger is checked against
  // everything collected so far, earlier triggers among them.
  auto scanned = [](const PipelineVocabulary& vocabulary, const std::vector<PipelineSnippet>& snippets) {
    std::vector<std::string> hints = vocabulary.words;
    for (const auto& snippet : snippets) {
      const std::string_view trigger = text::trim(snippet.trigger);
      if (trigger.empty()) continue;
      const bool present = std::any_of(hints.begin(), hints.end(), [&](const std::string& hint) {
        // Lowering ASCII letters never changes the length, so comparing sizes first only saves
        // work. "é" and "É" have the same size in UTF-8 but stay different, so both are kept as
        // hints.
        return hint.size() == trigger.size() && text::ascii_lower(hint) == text::ascii_lower(trigger);
      });
      if (!present) hints.emplace_back(trigger);
    }
    return hints;
  };
  const std::vector<std::string> pieces = {"sign", "SIGN", "Sign", " ", "off", "é", "É", "\u00A0", "api", "\t", "x"};
  // The fixed seed, with plain remainders instead of library distributions, gives the same
  // libraries on every platform, so a failing round number can be replayed.
  std::mt19937 rng(11);
  auto phrase = [&] {
    std::string s;
    // Joins zero to three pieces. Zero gives an empty phrase, which must be kept as a vocabulary
    // word but skipped as a trigger.
    for (std::size_t n = rng() % 4; n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    FakePipelinePorts run_ports;
    run_ports.transcripts[PipelineProvider::groq] = {std::string("hello world")};
    run_ports.cleanups[PipelineProvider::groq] = {std::string("Hello world.")};
    // Up to five words and eleven triggers built from eleven pieces, few enough for repeats and
    // case variants to turn up often.
    for (std::size_t n = rng() % 6; n > 0; --n) run_ports.vocabulary.words.push_back(phrase());
    for (std::size_t n = rng() % 12; n > 0; --n) run_ports.snippets.push_back({phrase(), "expansion"});
    ASSERT_TRUE(run_pipeline(app, run_ports, passes)) << round;
    ASSERT_EQ(run_ports.last_hints, scanned(run_ports.vocabulary, run_ports.snippets)) << round;
  }
}

// The retry needs a second key, and goes to the other provider once. The failure moves only the
// transcription: Groq did answer, so it is still the first one asked for the cleanup.
TEST_F(PipelineTest, TranscriptionFailureIsRetriedOnceOnTheOtherProvider) {
  give_openai_key();
  ports.transcripts[PipelineProvider::groq] = {fail(kNoSpeech)};
  ports.transcripts[PipelineProvider::openai] = {std::string("hello world")};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("transcribe"),
              ElementsAre("transcribe: Groq key=gsk-test", "transcribe: OpenAI key=sk-test"));
  EXPECT_THAT(ports.lines("log: transcribe failed"),
              ElementsAre("log: transcribe failed on Groq (" + kNoSpeech + "); retrying on OpenAI"));
  // Formatting still starts on the provider resolved first.
  EXPECT_THAT(ports.lines("format"), ElementsAre("format: Groq key=gsk-test text=hello world"));
  // The retry must get the whole recording again; a buffer used up by the first attempt would show
  // here as a smaller size.
  EXPECT_EQ(ports.last_audio_size, 1000u);
}

// A provider that took the transcription and never answered (or refused the connection) is not
// asked for the cleanup of the same run: that would cost a second stall. Groq's health rules still
// decide nothing here: it is neither cooling off nor marked.
TEST_F(PipelineTest, AProviderThatDidNotAnswerTheTranscriptionIsNotAskedForTheCleanup) {
  // One row per way the cleanup can go once Groq is ruled out. delivered is the OpenAI text when
  // it answers, or the uncleaned "hello world" when it fails.
  struct Case {
    std::string name;
    Result<std::string> openai_cleanup;
    bool groq_cooling_off;
    std::string delivered;
  };
  const std::vector<Case> cases = {
      {"cleanup answers", std::string("From OpenAI."), false, "From OpenAI."},
      {"cleanup fails", fail("OpenAI is busy."), false, "hello world"},
      {"also cooling off", std::string("From OpenAI."), true, "From OpenAI."},
  };
  for (const auto& c : cases) {
    FakePipelinePorts run_ports;
    run_ports.keys[PipelineProvider::openai] = "sk-test";
    run_ports.transcripts[PipelineProvider::groq] = {
        fail("Transcription request failed: the server stopped responding")};
    // This mark is what separates the case from the ordinary failure in the test above, where Groq
    // still gets the cleanup. The error text alone is not what the test relies on.
    run_ports.unanswering.insert(PipelineProvider::groq);
    run_ports.transcripts[PipelineProvider::openai] = {std::string("hello world")};
    // Groq has a usable answer ready, so a run that wrongly asked it would deliver "From Groq."
    // and fail the check.
    run_ports.cleanups[PipelineProvider::groq] = {std::string("From Groq.")};
    run_ports.cleanups[PipelineProvider::openai] = {c.openai_cleanup};
    if (c.groq_cooling_off) run_ports.cooling_off[PipelineProvider::groq] = true;
    ASSERT_TRUE(run_pipeline(app, run_ports, passes)) << c.name;
    // Exactly one request, even in the row where OpenAI fails: the usual second attempt would go
    // to Groq, which is ruled out for this run.
    EXPECT_THAT(run_ports.lines("format"), ElementsAre("format: OpenAI key=sk-test text=hello world")) << c.name;
    // The prefix also matches the cooling-off line, so the last row proves that not answering
    // takes precedence and only one reason is logged.
    EXPECT_THAT(run_ports.lines("log: Groq"),
                ElementsAre("log: Groq did not answer the transcription; formatting on OpenAI only"))
        << c.name;
    EXPECT_THAT(run_ports.lines("log: formatting failed"), IsEmpty()) << c.name;
    EXPECT_THAT(run_ports.delivered, ElementsAre(c.delivered)) << c.name;
  }
}

// With no second key the first error is returned word for word. The status stops at transcribing,
// with neither formatting nor done after it, and the permit is free again.
TEST_F(PipelineTest, TranscriptionFailureWithoutASecondKeyFailsWithTheFirstMessage) {
  ports.transcripts[PipelineProvider::groq] = {fail("Groq rejected the API key.")};
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Groq rejected the API key.");
  EXPECT_THAT(ports.lines("transcribe:"), ElementsAre("transcribe: Groq key=gsk-test"));
  EXPECT_THAT(ports.lines("status"), ElementsAre("status: transcribing\u2026"));
  EXPECT_FALSE(dictation_state(app).pipeline_lock.is_held());
}

// When both attempts fail, the caller sees the message of the last one tried, and nothing is
// pasted.
TEST_F(PipelineTest, BothTranscriptionsFailingGiveTheSecondMessage) {
  give_openai_key();
  ports.transcripts[PipelineProvider::groq] = {fail("Groq is rate limiting requests.")};
  ports.transcripts[PipelineProvider::openai] = {fail("OpenAI is out of credit.")};
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "OpenAI is out of credit.");
  EXPECT_THAT(ports.delivered, IsEmpty());
}

// The text shown and logged as pasted is the text that can be pasted, not the provider's raw text.
TEST_F(PipelineTest, ControlCharactersAreDroppedBeforeTheTextIsDeliveredAndShown) {
  using namespace std::string_literals;
  // The s suffix is needed because a plain literal would end at the embedded NUL. NUL and the bell
  // are dropped and the CR LF pair becomes a single line feed, giving "Hello world.\nBye.". The
  // text comes from a snippet, so this also shows that the filtering is not tied to the cleanup.
  ports.snippets = {{"hello world", "Hello\0 world.\x07\r\nBye."s}};
  auto shown = run();
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, "Hello world.\nBye.");
  EXPECT_THAT(ports.delivered, ElementsAre("Hello world.\nBye."));
  EXPECT_THAT(ports.lines("recording-result"), ElementsAre("recording-result: Hello world.\nBye."));
}

// The transcript " Sign off " is trimmed and lowercased before matching, which is why the log
// quotes the trigger as stored but the heard text as "sign off". A fired snippet skips the cleanup
// and its formatting status, so the expansion is pasted exactly as written.
TEST_F(PipelineTest, ExactSnippetDeliversItsExpansionWithoutCleanup) {
  ports.transcripts[PipelineProvider::groq] = {std::string(" Sign off ")};
  ports.snippets = {{"Sign Off", "Kind regards,\nAlex"}};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.delivered, ElementsAre("Kind regards,\nAlex"));
  EXPECT_THAT(ports.lines("format"), IsEmpty());
  EXPECT_THAT(ports.lines("status"), ElementsAre("status: transcribing\u2026", "status: done"));
  EXPECT_THAT(ports.lines("log: snippet"), ElementsAre("log: snippet fired: \"Sign Off\" (heard \"sign off\")"));
}

// The phonetic candidate is listed first and would match too, as the PhoneticSnippetFires test
// shows. All snippets must therefore be tried for an exact match before any phonetic one; a single
// pass taking the first match of either kind would paste "phonetic".
TEST_F(PipelineTest, ExactSnippetAnywhereWinsOverAnEarlierPhoneticOne) {
  ports.transcripts[PipelineProvider::groq] = {std::string("sign off")};
  ports.snippets = {{"signoff", "phonetic"}, {"sign off", "exact"}};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.delivered, ElementsAre("exact"));
}

// Trigger and transcript both trim to nothing, so a bare comparison would call them equal and
// paste the expansion. Blank triggers have to be excluded. The run still succeeds and delivers the
// empty text.
TEST_F(PipelineTest, BlankTriggerNeverFiresOnATranscriptOfPunctuation) {
  ports.transcripts[PipelineProvider::groq] = {std::string("  ")};
  ports.snippets = {{"   ", "should never be pasted"}};
  ports.cleanups[PipelineProvider::groq] = {std::string("")};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.delivered, ElementsAre(""));
  EXPECT_THAT(ports.lines("log: snippet fired"), IsEmpty());
}

TEST_F(PipelineTest, PhoneticSnippetFiresWhenNoneMatchesExactly) {
  ports.transcripts[PipelineProvider::groq] = {std::string("sign off")};
  ports.snippets = {{"signoff", "phonetic"}};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.delivered, ElementsAre("phonetic"));
}

// The transcript "sine of" becomes "sign off" through the vocabulary, and only then equals the
// trigger. With the two steps swapped, no exact match would be found.
TEST_F(PipelineTest, CorrectionsApplyBeforeSnippetMatching) {
  ports.transcripts[PipelineProvider::groq] = {std::string("sine of")};
  ports.vocabulary.corrections = {{"sine of", "sign off"}};
  ports.snippets = {{"sign off", "Bye"}};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.delivered, ElementsAre("Bye"));
}

// A near miss is a hint to the user and never replaces the text: the cleanup still runs and its
// result is pasted. The log line is written either way, while the page event depends on
// show_result.
TEST_F(PipelineTest, NearMissIsEmittedOnlyWhenResultsAreShownAndTheRunGoesOn) {
  ports.snippets = {{"Hello World!", "x"}};
  passes.near_misses["hello world"] = "hello world!";
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("log: snippet near miss"),
              ElementsAre("log: snippet near miss: heard \"hello world\", closest \"hello world!\""));
  EXPECT_THAT(ports.lines("snippet-near-miss"), ElementsAre("snippet-near-miss: hello world / hello world!"));
  EXPECT_THAT(ports.delivered, ElementsAre("Hello world."));

  // Same script with the display off. The near miss itself is set in passes, which both runs
  // share, so the second run meets it too and differs only in what it emits.
  FakePipelinePorts quiet;
  quiet.transcripts = ports.transcripts;
  quiet.cleanups = ports.cleanups;
  quiet.snippets = ports.snippets;
  quiet.show_result = false;
  ASSERT_TRUE(run_pipeline(app, quiet, passes));
  EXPECT_THAT(quiet.lines("log: snippet near miss"), ::testing::SizeIs(1));
  EXPECT_THAT(quiet.lines("snippet-near-miss"), IsEmpty());
}

// A cleanup that answers but is judged a refusal is treated like a failed request: the reason is
// logged and the other provider gets the same input text, not the refused answer.
TEST_F(PipelineTest, RefusedCleanupIsRetriedOnTheOtherProvider) {
  give_openai_key();
  ports.cleanups[PipelineProvider::groq] = {std::string("I cannot help with that.")};
  ports.cleanups[PipelineProvider::openai] = {std::string("Hello, world.")};
  // The fake refuses by exact text. Its 0.10 ratio is fixed, not measured: this answer has 24
  // characters against the 11 of "hello world".
  passes.refused["I cannot help with that."] = true;
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("format"),
              ElementsAre("format: Groq key=gsk-test text=hello world", "format: OpenAI key=sk-test text=hello world"));
  EXPECT_THAT(
      ports.lines("log: formatting failed"),
      ElementsAre("log: formatting failed on Groq (Formatting returned 0.10\u00d7 the dictation \u2014 treating "
                  "it as a refusal.); retrying on OpenAI"));
  EXPECT_THAT(ports.delivered, ElementsAre("Hello, world."));
}

// With no provider left, the run still counts as a success and pastes the text as it stood before
// the cleanup, so a refusal never costs the user the dictation. The log gives the reason for the
// last attempt.
TEST_F(PipelineTest, BothCleanupsRefusedPasteTheLocallyProcessedText) {
  give_openai_key();
  ports.cleanups[PipelineProvider::groq] = {std::string("no")};
  ports.cleanups[PipelineProvider::openai] = {std::string("no!")};
  passes.refused["no"] = true;
  passes.refused["no!"] = true;
  ASSERT_TRUE(run());
  EXPECT_THAT(
      ports.lines("log: formatting unavailable"),
      ElementsAre("log: formatting unavailable (Formatting returned 0.10\u00d7 the dictation \u2014 treating it "
                  "as a refusal.); pasting raw transcript"));
  EXPECT_THAT(ports.delivered, ElementsAre("hello world"));
}

// A single format request shows that the same provider is not asked twice. The status still
// reaches done because the text was pasted.
TEST_F(PipelineTest, FailedCleanupWithoutASecondKeyPastesTheProcessedText) {
  ports.cleanups[PipelineProvider::groq] = {fail("Formatting request failed: timeout")};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("format"), ::testing::SizeIs(1));
  EXPECT_THAT(ports.lines("log: formatting unavailable"),
              ElementsAre("log: formatting unavailable (Formatting request failed: timeout); pasting raw transcript"));
  EXPECT_THAT(ports.delivered, ElementsAre("hello world"));
  EXPECT_THAT(ports.lines("status"),
              ElementsAre("status: transcribing\u2026", "status: formatting\u2026", "status: done"));
}

// Only the cleanup changes provider. Groq is the only one with a transcript scripted, so the
// transcription still went there even though it is cooling off.
TEST_F(PipelineTest, CoolingOffProviderFormatsOnTheOtherFirst) {
  give_openai_key();
  ports.cooling_off[PipelineProvider::groq] = true;
  ports.cleanups[PipelineProvider::openai] = {std::string("From OpenAI.")};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("log: Groq is cooling off"),
              ElementsAre("log: Groq is cooling off; formatting on OpenAI first"));
  EXPECT_THAT(ports.lines("format"), ElementsAre("format: OpenAI key=sk-test text=hello world"));
  EXPECT_THAT(ports.delivered, ElementsAre("From OpenAI."));
}

// Cooling off reorders the two providers but excludes neither. Here OpenAI goes first and fails,
// and Groq is then asked despite its state, unlike a provider that never answered the
// transcription.
TEST_F(PipelineTest, CoolingOffFormatterThatFailsIsRetriedOnTheResolvedProvider) {
  give_openai_key();
  ports.cooling_off[PipelineProvider::groq] = true;
  ports.cleanups[PipelineProvider::openai] = {fail("OpenAI is busy.")};
  ports.cleanups[PipelineProvider::groq] = {std::string("From Groq.")};
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("format"),
              ElementsAre("format: OpenAI key=sk-test text=hello world", "format: Groq key=gsk-test text=hello world"));
  EXPECT_THAT(ports.lines("log: formatting failed"),
              ElementsAre("log: formatting failed on OpenAI (OpenAI is busy.); retrying on Groq"));
  EXPECT_THAT(ports.lines("log: formatting unavailable"), IsEmpty());
  EXPECT_THAT(ports.delivered, ElementsAre("From Groq."));
}

// A provider that is cooling off is still better than no cleanup, so with no other key it is asked
// as usual.
TEST_F(PipelineTest, CoolingOffIsIgnoredWithoutTheOtherKey) {
  ports.cooling_off[PipelineProvider::groq] = true;
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("format"), ElementsAre("format: Groq key=gsk-test text=hello world"));
}

// "new paragraph" at the end is cut off as a suffix, so the request carries only "hello world".
// The markers [q][s][h] show that each structure pass ran, and in which order. The two line feeds
// are added back after the cleanup, where the model can't drop them.
TEST_F(PipelineTest, ProfessionalModeRunsTheStructurePassesAndKeepsTheSuffix) {
  ports.mode = "professional";
  ports.transcripts[PipelineProvider::groq] = {std::string("hello world new paragraph")};
  ports.cleanups[PipelineProvider::groq] = {std::string("Hello world.")};
  ports.active_template = "Dear {name}";
  ASSERT_TRUE(run());
  EXPECT_THAT(ports.lines("format"),
              ElementsAre("format: Groq key=gsk-test text=hello world[q][s][h] template=Dear {name}"));
  EXPECT_THAT(ports.delivered, ElementsAre("Hello world.\n\n"));
}

// The transcript is nothing but a spoken suffix, so its body is empty. No request is made for an
// empty body, and just the two line feeds are pasted.
TEST_F(PipelineTest, BlankProcessedTextMakesNoCleanupRequest) {
  ports.mode = "professional";
  ports.transcripts[PipelineProvider::groq] = {std::string("new paragraph")};
  // Structure passes that leave an empty body empty.
  struct Bare : FakeTranscriptPasses {
    // The stock fake leaves markers in the text, which would make an empty body look non-empty and
    // trigger a request. These overrides return their input unchanged.
    std::string convert_spoken_quantities(const std::string& t) const override { return t; }
    std::string apply_spoken_full_stop(const std::string& t) const override { return t; }
    std::string format_spoken_headings(const std::string& t) const override { return t; }
  } bare_passes;
  ASSERT_TRUE(run_pipeline(app, ports, bare_passes));
  EXPECT_THAT(ports.lines("format"), IsEmpty());
  EXPECT_THAT(ports.delivered, ElementsAre("\n\n"));
}

// A waiting template takes the place of the recording for one run: no audio is taken and nothing
// is transcribed. It must be cleared as it is used, or the next dictation would paste it again.
TEST_F(PipelineTest, PendingTemplateIsDeliveredWithoutTouchingTheRecording) {
  dictation_state(app).pending_template = "Subject:\n\nBody";
  ASSERT_TRUE(run());
  EXPECT_FALSE(dictation_state(app).pending_template.has_value());
  EXPECT_THAT(ports.delivered, ElementsAre("Subject:\n\nBody"));
  EXPECT_THAT(ports.lines("take_recording_wav"), IsEmpty());
  EXPECT_THAT(ports.lines("transcribe"), IsEmpty());
  EXPECT_THAT(ports.lines("status"), ElementsAre("status: done"));
  EXPECT_THAT(ports.lines("log: template"), ElementsAre("log: template insertion: using the existing paste pipeline"));
}

// A library file that can't be read costs the dictation only what the file holds: the run goes on
// and pastes, and the page and log are told once which file it was and why (the HUD stays up).
TEST_F(PipelineTest, AnUnreadableLibraryFileIsReportedAndTheDictationGoesOnWithoutIt) {
  const std::string vocabulary_notice =
      "recording-notice: Could not read vocabulary: bad JSON \u2014 this dictation goes on without "
      "vocabulary.json.";
  const std::string snippets_notice =
      "recording-notice: Could not read snippets: Permission denied \u2014 this dictation goes on "
      "without snippets.json.";
  // hints and delivered show what the run could still use without the unreadable file, and notices
  // lists the expected messages in order, vocabulary first.
  struct Case {
    std::string name;
    bool vocabulary_unreadable;
    bool snippets_unreadable;
    std::vector<std::string> hints;
    std::string delivered;
    std::vector<std::string> notices;
  };
  // Without the vocabulary the text stays "hello world", so the snippet can't fire and the cleanup
  // answers. Without the snippets the text is corrected to "sign off" but has no expansion, so it
  // goes to the cleanup as well.
  const std::vector<Case> cases = {
      // "hello world" is corrected by the vocabulary into the snippet's trigger, which then fires.
      {"both readable", false, false, {"Acme", "sign off"}, "Bye", {}},
      {"vocabulary unreadable", true, false, {"sign off"}, "Hello world.", {vocabulary_notice}},
      {"snippets unreadable", false, true, {"Acme"}, "From cleanup.", {snippets_notice}},
      {"both unreadable", true, true, {}, "From cleanup.", {vocabulary_notice, snippets_notice}},
  };
  for (const auto& c : cases) {
    FakePipelinePorts run_ports;
    run_ports.transcripts[PipelineProvider::groq] = {std::string("hello world")};
    run_ports.cleanups[PipelineProvider::groq] = {std::string("Hello world.")};
    run_ports.vocabulary.words = {"Acme"};
    run_ports.vocabulary.corrections = {{"hello world", "sign off"}};
    run_ports.snippets = {{"sign off", "Bye"}};
    if (c.vocabulary_unreadable) run_ports.vocabulary_failure = "Could not read vocabulary: bad JSON";
    if (c.snippets_unreadable) {
      run_ports.snippets_failure = "Could not read snippets: Permission denied";
      // A distinct reply makes it plain that the text came from the cleanup and not from the
      // snippet.
      run_ports.cleanups[PipelineProvider::groq] = {std::string("From cleanup.")};
    }

    auto shown = run_pipeline(app, run_ports, passes);
    ASSERT_TRUE(shown) << c.name << ": " << shown.error();
    EXPECT_THAT(run_ports.delivered, ElementsAre(c.delivered)) << c.name;
    EXPECT_EQ(run_ports.last_hints, c.hints) << c.name;
    // The hint list and the snippet match share one read of the file.
    EXPECT_EQ(run_ports.snippet_reads, 1) << c.name;
    EXPECT_EQ(run_ports.lines("recording-notice"), c.notices) << c.name;
    EXPECT_THAT(run_ports.lines("recording-error"), IsEmpty()) << c.name;
    // Reported as that file's notice, so the desktop can show it once per version of the file.
    EXPECT_EQ(run_ports.unreadable.size(), c.notices.size()) << c.name;
    EXPECT_THAT(run_ports.lines("hud"), ElementsAre("hud: hidden")) << c.name;
    EXPECT_THAT(run_ports.lines("status: done"), ::testing::SizeIs(1)) << c.name;
    if (!c.notices.empty()) {
      // Told before the transcription starts, so the page shows it while the run goes on.
      const auto journal = run_ports.journal_snapshot();
      // If the notice is absent, find returns the end of the journal, which comes before nothing,
      // so the comparison below fails in that case too.
      const auto notice = std::find(journal.begin(), journal.end(), c.notices.front());
      const auto transcribing = std::find(journal.begin(), journal.end(), "status: transcribing\u2026");
      EXPECT_LT(notice, transcribing) << c.name;
    }
  }
}

// arrange is applied to two separate sets of ports, so it has to set up the whole fault each time.
// message is the full text expected on both roads.
struct FailureCase {
  const char* name;
  std::function<void(FakePipelinePorts&)> arrange;
  std::string message;
};

// Printed as its name, so the test's name stays the same from build to build.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PipelineFailureTest : public PipelineTest, public ::testing::WithParamInterface<FailureCase> {};

// The same fault goes down both roads. finish_recording_task has no caller waiting for an answer,
// so it emits the error to the page; process_recording returns it and must not emit it as well.
// Both hide the HUD and free the permit.
TEST_P(PipelineFailureTest, HotkeyRoadReportsCommandRoadReturnsAndTheNextRunWorks) {
  GetParam().arrange(ports);
  finish_recording_task(app, ports, passes);
  EXPECT_THAT(ports.lines("recording-error"), ElementsAre("recording-error: " + GetParam().message));
  EXPECT_THAT(ports.lines("hud"), ElementsAre("hud: hidden"));
  EXPECT_THAT(ports.lines("recording-result"), IsEmpty());
  EXPECT_THAT(ports.lines("status: done"), IsEmpty());
  EXPECT_FALSE(dictation_state(app).pipeline_lock.is_held());

  // Fresh ports lack the fixture's transcript and cleanup, so a fault that strikes late has to
  // script those itself.
  FakePipelinePorts page;
  GetParam().arrange(page);
  auto answer = process_recording(app, page, passes);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().message);
  EXPECT_THAT(page.lines("recording-error"), IsEmpty());
  EXPECT_THAT(page.lines("hud"), ElementsAre("hud: hidden"));
  EXPECT_FALSE(dictation_state(app).pipeline_lock.is_held());

  // A normal run on the same app proves that the failures left nothing behind; a permit still held
  // would make this one wait.
  FakePipelinePorts next;
  next.transcripts[PipelineProvider::groq] = {std::string("again")};
  next.cleanups[PipelineProvider::groq] = {std::string("Again.")};
  auto again = run_pipeline(app, next, passes);
  ASSERT_TRUE(again) << again.error();
  EXPECT_THAT(next.delivered, ElementsAre("Again."));
}

// The cases follow the run from the audio through the key and the transcription to the paste, so a
// new one belongs at the step where it strikes. The function at the end makes test names from the
// case names, which GoogleTest needs to be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, PipelineFailureTest,
    ::testing::Values(FailureCase{"NoAudio",
                                  [](FakePipelinePorts& p) {
                                    p.wav = fail("No audio was captured. Try recording for a little longer.");
                                  },
                                  "No audio was captured. Try recording for a little longer."},
                      FailureCase{"Silence",
                                  [](FakePipelinePorts& p) {
                                    p.wav = fail("Didn't catch any speech \u2014 try speaking a little louder.");
                                  },
                                  "Didn't catch any speech \u2014 try speaking a little louder."},
                      FailureCase{"NoKey", [](FakePipelinePorts& p) { p.keys.clear(); },
                                  "Add an OpenAI or Groq API key in AI & API."},
                      FailureCase{"ProviderFails",
                                  [](FakePipelinePorts& p) {
                                    p.transcripts[PipelineProvider::groq] = {fail("Groq rejected the API key.")};
                                  },
                                  "Groq rejected the API key."},
                      FailureCase{"BothProvidersFail",
                                  [](FakePipelinePorts& p) {
                                    // The second key is what allows the retry; without it the run
                                    // would end with "Groq is busy." and never reach OpenAI.
                                    p.keys[PipelineProvider::openai] = "sk";
                                    p.transcripts[PipelineProvider::groq] = {fail("Groq is busy.")};
                                    p.transcripts[PipelineProvider::openai] = {fail("OpenAI is busy.")};
                                  },
                                  "OpenAI is busy."},
                      FailureCase{"ScheduleRefused",
                                  [](FakePipelinePorts& p) {
                                    // The run must get through transcription and cleanup to reach
                                    // the paste, where this fault and the two after it strike.
                                    p.transcripts[PipelineProvider::groq] = {std::string("x")};
                                    p.cleanups[PipelineProvider::groq] = {std::string("X.")};
                                    // Only the reason is scripted. The expected message shows that
                                    // the pipeline puts its own explanation in front of it.
                                    p.schedule_failure = "the event loop has ended";
                                  },
                                  "Could not schedule paste on the main thread: the event loop has ended"},
                      FailureCase{"PasteLost",
                                  [](FakePipelinePorts& p) {
                                    p.transcripts[PipelineProvider::groq] = {std::string("x")};
                                    p.cleanups[PipelineProvider::groq] = {std::string("X.")};
                                    // The paste is accepted but its reply never comes. The run has
                                    // to notice that the channel is closed and fail, not wait
                                    // forever with the permit held.
                                    p.drop_delivery = true;
                                  },
                                  "Paste result was lost: receiving on a closed channel"},
                      FailureCase{"PasteCannotBeSimulated",
                                  [](FakePipelinePorts& p) {
                                    p.transcripts[PipelineProvider::groq] = {std::string("x")};
                                    p.cleanups[PipelineProvider::groq] = {std::string("X.")};
                                    // The paste did answer, with an error, and this message is
                                    // passed on without a prefix, unlike a refused schedule.
                                    p.delivery_result =
                                        fail("Could not initialize keyboard control: cannot open the X display");
                                  },
                                  "Could not initialize keyboard control: cannot open the X display"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The active template lives in templates.json, its name in a setting: when either can't be read
// the dictation is cleaned up without a template and still pasted, and the notice names the read
// that failed.
TEST_F(PipelineTest, AnUnreadableTemplateCostsOnlyTheTemplate) {
  // setting_unread tells the two failures apart: false when the templates file can't be read, true
  // when the setting that names the template can't. It decides what the notice says is missing.
  struct Case {
    std::string failure;
    bool setting_unread;
    std::string notice;
  };
  const Case cases[] = {
      {"Could not read templates: denied", false,
       "recording-notice: Could not read templates: denied \u2014 this dictation goes on without templates.json."},
      {"Couldn't access platform secure storage: the keyring did not answer in time", true,
       "recording-notice: Couldn't access platform secure storage: the keyring did not answer in time \u2014 this "
       "dictation goes on without the active template."},
  };
  for (const Case& c : cases) {
    FakePipelinePorts run_ports;
    run_ports.transcripts[PipelineProvider::groq] = {std::string("hello world")};
    run_ports.cleanups[PipelineProvider::groq] = {std::string("Hello world.")};
    // Professional mode is the one in which the earlier test sees a template in the request, so
    // the failing read matters to this run.
    run_ports.mode = "professional";
    run_ports.template_failure = c.failure;
    run_ports.template_setting_unread = c.setting_unread;
    auto shown = run_pipeline(app, run_ports, passes);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_THAT(run_ports.delivered, ElementsAre("Hello world."));
    EXPECT_THAT(run_ports.lines("recording-notice"), ElementsAre(c.notice));
    EXPECT_THAT(run_ports.lines("recording-error"), IsEmpty());
    EXPECT_THAT(run_ports.lines("status: done"), ::testing::SizeIs(1));
  }
}

// The callback returns at once and the reply comes about 20 ms later from another thread, so the
// run must block until then. The thread keeps its own copy of reply because the parameter is gone
// by the time it wakes. An empty Status means success.
TEST_F(PipelineTest, DeliveryAnsweredFromAnotherThreadIsAwaited) {
  ports.on_delivery = [](std::function<void(Status)> reply) {
    std::thread([reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply({});
    }).detach();
  };
  auto shown = run();
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "Hello world.");
}

TEST_F(PipelineTest, QueuedRunsProceedFirstComeFirstServed) {
  std::mutex order_mutex;
  std::vector<std::string> order;
  // Each run gets its own ports and records its word when it reaches the paste. said is captured
  // by copy since the reference is dead once this helper returns; order and its mutex outlive the
  // threads, which are joined below.
  auto make_ports = [&](const std::string& said) {
    auto p = std::make_unique<FakePipelinePorts>();
    p->transcripts[PipelineProvider::groq] = {said};
    p->cleanups[PipelineProvider::groq] = {said + "."};
    p->on_delivery = [&order_mutex, &order, said](std::function<void(Status)> reply) {
      std::lock_guard lock(order_mutex);
      order.push_back(said);
      reply({});
    };
    return p;
  };
  auto first = make_ports("first");
  auto second = make_ports("second");
  auto third = make_ports("third");

  // The test holds the permit, so each run queues; each starts only once the previous one waits.
  dictation_state(app).pipeline_lock.acquire();
  // Polls the lock's own count of waiters instead of sleeping, so the arrival order is known and
  // does not depend on how the threads are scheduled.
  auto wait_until_waiting = [&](std::uint64_t runs) {
    EXPECT_TRUE(testing::wait_until(std::to_string(runs) + " runs to wait for the permit",
                                    [&] { return dictation_state(app).pipeline_lock.waiting() >= runs; }));
  };
  std::thread a([&] { (void)run_pipeline(app, *first, passes); });
  wait_until_waiting(1);
  std::thread b([&] { (void)run_pipeline(app, *second, passes); });
  wait_until_waiting(2);
  std::thread c([&] { (void)run_pipeline(app, *third, passes); });
  wait_until_waiting(3);
  // The first run is parked at this point: it has logged that it is waiting, but not yet that it
  // holds the permit.
  EXPECT_THAT(first->lines("log: pipeline: waiting for lock"), Not(IsEmpty()));
  EXPECT_THAT(first->lines("log: pipeline: lock acquired"), IsEmpty());
  // One release is enough for all three, because each finished run frees the permit for the next
  // in line.
  dictation_state(app).pipeline_lock.release();
  a.join();
  b.join();
  c.join();
  EXPECT_THAT(order, ElementsAre("first", "second", "third"));
}

// The reply is kept back so the run can be observed in the middle of its paste. If the permit were
// freed earlier, a second run could paste while the first was still pasting.
TEST_F(PipelineTest, ARunHoldsThePermitUntilThePasteAnswers) {
  std::function<void(Status)> held_reply;
  std::mutex reply_mutex;
  ports.on_delivery = [&](std::function<void(Status)> reply) {
    std::lock_guard lock(reply_mutex);
    held_reply = std::move(reply);
  };
  std::thread runner([&] { (void)run(); });
  // The callback runs on another thread, so held_reply is read under the mutex. Once it is set,
  // the run is known to have reached the paste.
  ASSERT_TRUE(testing::wait_until("the run to reach the paste", [&] {
    std::lock_guard lock(reply_mutex);
    return bool(held_reply);
  }));
  // A non-blocking attempt is used because acquire would wait for a run that can't finish until
  // this thread answers it.
  EXPECT_FALSE(dictation_state(app).pipeline_lock.try_acquire());
  {
    std::lock_guard lock(reply_mutex);
    // This answer lets the run return, so it has to come before the join, which would otherwise
    // never end.
    held_reply({});
  }
  runner.join();
  // A successful attempt takes the permit as well as proving it was free, so it is given back
  // right after.
  EXPECT_TRUE(dictation_state(app).pipeline_lock.try_acquire());
  dictation_state(app).pipeline_lock.release();
}

}  // namespace
}  // namespace brindlex
