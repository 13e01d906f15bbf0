/*
 * These tests drive template insertion by name through a rig of fakes that record what happened. A
 * successful insertion trims the name, finds a stored template, hides the main window, waits and
 * hands the body to the delivery port. A refusal must come before any of those effects, so the
 * tests compare the window calls, the port journal and the pipeline lock. A failed delivery is the
 * one case here that undoes a step, by showing the window again.
 */
#include "dictation/template_insertion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/dictation_state.h"
#include "fake_pipeline_ports.h"
#include "platform/audio_capture.h"

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using testing::FakePipelinePorts;
using testing::FakeTranscriptPasses;
using ::testing::IsEmpty;

// Does nothing when played. Its presence in recorder.stream is enough to make the state look like
// a recording in progress.
class SilentStream : public platform::AudioStream {
 public:
  Status play() override { return {}; }
};

// The collaborators of one insertion: a templates file, the main window and the focus pause.
struct InsertionRig {
  // The callbacks capture this, so a rig must stay where it was built; a copy would still write to
  // the first rig's vectors.
  InsertionRig() {
    app.dictation = std::make_shared<DictationState>();
    // The first two names differ only in case, which makes the choice of the first match visible.
    // The third keeps its outer spaces to show how stored names are compared.
    stored = {{"Meeting notes", "Attendees:\n\nActions:"}, {"meeting NOTES", "second"}, {" Padded ", "padded body"}};
    templates.load_templates = [this]() -> Result<std::vector<std::pair<std::string, std::string>>> {
      // Checked at call time, so a test can set load_failure after construction and still have the
      // load fail.
      if (load_failure) return fail(*load_failure);
      return stored;
    };
    templates.set_main_window_visible = [this](bool visible) { window.push_back(visible ? "show" : "hide"); };
    templates.wait = [this](std::chrono::milliseconds delay) { waits.push_back(delay); };
  }

  Status insert(std::string_view name) { return insert_template(app, name, templates, ports, passes); }

  App app;
  FakePipelinePorts ports;
  FakeTranscriptPasses passes;
  TemplateInsertionPorts templates;
  std::vector<std::pair<std::string, std::string>> stored;
  std::optional<std::string> load_failure;
  std::vector<std::string> window;
  std::vector<std::chrono::milliseconds> waits;
};

class TemplateInsertionTest : public ::testing::Test, public InsertionRig {};

TEST_F(TemplateInsertionTest, TrimmedCaseInsensitiveNameInsertsTheFirstMatch) {
  auto answer = insert("  MEETING notes \n");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_THAT(ports.delivered, ElementsAre("Attendees:\n\nActions:"));
  // Only "hide" is expected: after a successful paste the window stays hidden.
  EXPECT_THAT(window, ElementsAre("hide"));
  EXPECT_THAT(waits, ElementsAre(std::chrono::milliseconds(600)));
  EXPECT_THAT(ports.lines("status"), ElementsAre("status: done"));
  EXPECT_FALSE(dictation_state(app).pending_template.has_value());
  EXPECT_FALSE(dictation_state(app).pipeline_lock.is_held());
}

TEST_F(TemplateInsertionTest, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    std::function<void(InsertionRig&)> arrange;
    std::string message;
  };
  // Trimming applies to the requested name only: "Padded" does not find the stored " Padded ". The
  // row with both a held lock and a live stream expects the lock's message, which fixes the order
  // of those two checks.
  const std::vector<Case> cases = {
      {" \t ", [](auto&) {}, "Template name is empty."},
      {"Padded", [](auto&) {}, "That template could not be found."},
      {"Meeting notes", [](InsertionRig& t) { t.load_failure = "Could not read templates: denied"; },
       "Could not read templates: denied"},
      {"Meeting notes", [](InsertionRig& t) { ASSERT_TRUE(dictation_state(t.app).pipeline_lock.try_acquire()); },
       "Brindlex is still processing the previous recording."},
      {"Meeting notes",
       [](InsertionRig& t) {
         ASSERT_TRUE(dictation_state(t.app).pipeline_lock.try_acquire());
         dictation_state(t.app).recorder.stream = std::make_unique<SilentStream>();
       },
       "Brindlex is still processing the previous recording."},
      {"Meeting notes",
       [](InsertionRig& t) { dictation_state(t.app).recorder.stream = std::make_unique<SilentStream>(); },
       "Stop the current recording before inserting a template."},
      {"Meeting notes", [](InsertionRig& t) { dictation_state(t.app).pending_template = "queued"; },
       "A template is already being inserted."},
  };
  for (const auto& c : cases) {
    InsertionRig t;
    c.arrange(t);
    // Some rows take the lock themselves, so the test compares before and after. A refusal must
    // neither release a lock it did not take nor leave one behind.
    const bool lock_was_held = dictation_state(t.app).pipeline_lock.is_held();
    auto answer = t.insert(c.name);
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error(), c.message);
    EXPECT_THAT(t.window, IsEmpty()) << c.message;
    EXPECT_THAT(t.ports.journal_snapshot(), IsEmpty()) << c.message;
    EXPECT_EQ(dictation_state(t.app).pipeline_lock.is_held(), lock_was_held) << c.message;
  }
}

TEST_F(TemplateInsertionTest, FailedPasteShowsTheMainWindowAgainAndReports) {
  ports.delivery_result = fail("Could not copy text to clipboard: no owner");
  auto answer = insert("Meeting notes");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not copy text to clipboard: no owner");
  // The window was hidden before delivery was tried, so the failure has to bring it back for the
  // user to see the error.
  EXPECT_THAT(window, ElementsAre("hide", "show"));
  EXPECT_THAT(ports.lines("recording-error"),
              ElementsAre("recording-error: Could not copy text to clipboard: no owner"));
  EXPECT_THAT(ports.lines("hud"), ::testing::Contains("hud: hidden"));
  // The failure path must give the lock back too, or every later insertion would be refused as
  // still processing.
  EXPECT_FALSE(dictation_state(app).pipeline_lock.is_held());
}

}  // namespace
}  // namespace brindlex
