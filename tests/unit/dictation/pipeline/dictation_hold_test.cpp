// Holding the dictations for a restart: what counts as a dictation in flight, and that none starts
// while they are held.
#include "dictation/dictation_hold.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "dictation/delivery.h"
#include "dictation/dictation_state.h"
#include "dictation/microphone.h"
#include "support/fake_clipboard.h"
#include "support/fake_key_injector.h"

namespace brindlex {
namespace {

// Has no sound to give: a recorder counts as live as soon as its stream is set, so the tests need
// an object and not audio.
class SilentStream : public platform::AudioStream {
 public:
  Status play() override { return {}; }
};

// Sets up an App with a real DictationState and a real Delivery over a fake clipboard and fake
// keys. The Delivery gets no caret probe, and its timers ignore their delay and wait in a list
// until run_timers().
struct HoldRig {
  HoldRig() {
    app.dictation = std::make_shared<DictationState>();
    app.services.clipboard = &clipboard;
    clipboard.user_copies(std::string("the user's text"));
    // Timers run when the test says: the paste's key delay at once, the restore not yet.
    dictation_state(app).delivery = std::make_unique<Delivery>(DeliveryPlatform{
        &clipboard, &keys, nullptr,
        [this](std::chrono::milliseconds, std::function<void()> job) { timers.push_back(std::move(job)); }});
  }
  // Runs the jobs in the order they were set, including those added on the way, and stops once a
  // restore is pending. The restore's timer then stays in the list, which gives the state where
  // the text is pasted but the user's clipboard is not yet back.
  void run_timers() {
    while (!timers.empty()) {
      auto job = std::move(timers.front());
      timers.erase(timers.begin());
      job();
      if (dictation_state(app).delivery->restore_pending()) return;
    }
  }
  App app;
  testing::FakeClipboard clipboard;
  testing::FakeKeyInjector keys;
  std::vector<std::function<void()>> timers;
};

TEST(DictationHold, WhatCountsAsADictationInFlight) {
  struct Case {
    const char* what;
    std::function<void(HoldRig&)> arrange;
    DictationHold expected;
  };
  const Case cases[] = {
      {"nothing going on", [](HoldRig&) {}, DictationHold::held},
      {"a run of the pipeline", [](HoldRig& r) { ASSERT_TRUE(dictation_state(r.app).pipeline_lock.try_acquire()); },
       DictationHold::in_flight},
      {"a live recording, or one released and not yet taken",
       [](HoldRig& r) { dictation_state(r.app).recorder.stream = std::make_unique<SilentStream>(); },
       DictationHold::in_flight},
      {"a template about to be pasted", [](HoldRig& r) { dictation_state(r.app).pending_template = "Kind regards"; },
       DictationHold::in_flight},
      {"pasted, the user's clipboard text still to go back",
       [](HoldRig& r) {
         dictation_state(r.app).delivery->paste_text("dictated", [](Status) {});
         r.run_timers();
         ASSERT_TRUE(dictation_state(r.app).delivery->restore_pending());
       },
       DictationHold::finishing},
  };
  for (const Case& c : cases) {
    HoldRig rig;
    c.arrange(rig);
    // Read before the call because the pipeline row holds the permit already: there it is true
    // before and after, while the template row goes from false to false and an idle app from false
    // to true.
    const bool busy_before = dictation_state(rig.app).pipeline_lock.is_held();
    EXPECT_EQ(hold_dictations(rig.app), c.expected) << c.what;
    EXPECT_EQ(dictation_state(rig.app).pipeline_lock.is_held(), busy_before || c.expected == DictationHold::held)
        << c.what << ": only a hold keeps the permit";
  }
}

TEST(DictationHold, NoDictationStartsWhileHeldAndOneDoesOnceReleased) {
  HoldRig rig;
  ASSERT_EQ(hold_dictations(rig.app), DictationHold::held);
  // hold_dictations keeps the pipeline permit, so a start is turned away as if a dictation were
  // still being processed.
  auto refused = begin_recording(rig.app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RecordingStartFailureKind::still_processing);
  release_dictations(rig.app);
  EXPECT_FALSE(dictation_state(rig.app).pipeline_lock.is_held());
  // No microphone here: the start gets past the permit and fails for that reason.
  auto started = begin_recording(rig.app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, RecordingStartFailureKind::other);
}

}  // namespace
}  // namespace brindlex
