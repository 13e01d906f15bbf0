/*
 * Checks how a text is pasted through the clipboard: the old content is read, the text written,
 * Ctrl+V sent after a short delay, and the old content put back later. The fixture hands fakes and
 * a hand-driven clock to a Delivery, and a test changes a fake, starts a delivery and moves the
 * clock. It then looks at the clipboard writes, the key events and the current content. Time
 * stands still between advances, so a test can stop one millisecond before a step is due.
 * HeldKeysTest adds a hotkey service, a log and a clock for the waits on held keys.
 */
#include "dictation/delivery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "support/fake_caret_probe.h"
#include "support/fake_clipboard.h"
#include "support/fake_hotkey_service.h"
#include "support/fake_key_injector.h"

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Main-thread timers on a hand-driven clock.
class ManualTimers {
 public:
  MainThreadTimer timer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> job) {
      // The sequence number breaks ties, so timers due at the same time run in the order they were
      // set. The lag counts at the moment of scheduling: with now_ at 0, a 10 ms delay and a lag
      // of 40 ms, the job is due at 50, and a later change of lag does not move it.
      jobs_.emplace(std::make_pair(now_ + delay + lag, sequence_++), std::move(job));
    };
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (!jobs_.empty() && jobs_.begin()->first.first <= until) {
      auto job = std::move(jobs_.begin()->second);
      now_ = jobs_.begin()->first.first;
      // The job leaves the map before it runs, since it may add timers that sort to the front, and
      // now_ already stands at its due time so those count from there.
      jobs_.erase(jobs_.begin());
      job();
    }
    now_ = until;
  }
  std::chrono::milliseconds now() const { return now_; }
  std::chrono::milliseconds lag{0};  // how late every timer fires, as on a busy machine
  // The same hand-driven time, for the key-release bound.
  DeliveryClock clock() const {
    // Reads now_ at each call through the captured pointer, so the timers object has to outlive
    // the clock; the same holds for timer().
    return [this] { return std::chrono::steady_clock::time_point(now_); };
  }

 private:
  std::chrono::milliseconds now_{0};
  std::uint64_t sequence_ = 0;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> jobs_;
};

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() : delivery(DeliveryPlatform{&clipboard, &keys, &caret, timers.timer()}) {
    clipboard.user_copies(std::string("the user's text"));
  }

  // Delivers and runs the timers until the answer is there (the restore is still pending).
  std::optional<Status> deliver(std::string output) {
    std::optional<Status> answer;
    delivery.deliver_text(std::move(output), [&answer](Status result) { answer = std::move(result); });
    // Stops at the first millisecond with an answer, so the restore delay still lies ahead in
    // full. After 2000 steps without one it gives up and returns nullopt; a bare
    // ASSERT_TRUE(deliver(...)) therefore checks that an answer came, not that it was a success.
    for (int i = 0; i < 2000 && !answer; ++i) timers.advance(1ms);
    return answer;
  }

  ManualTimers timers;
  testing::FakeClipboard clipboard;
  testing::FakeKeyInjector keys;
  testing::FakeCaretProbe caret;
  // Declared last, because it is built from pointers to the members above and must be destroyed
  // before them.
  Delivery delivery;
};

TEST(LeadingSpace, FollowsTheCharacterBeforeTheCaret) {
  struct Case {
    std::optional<char32_t> before;
    std::string output;
    bool space;
  };
  const std::vector<Case> cases = {
      {U'a', "hello", true},
      {U'7', "hello", true},
      {U'!', "hello", true},
      {U')', "hello", true},
      {U',', "hello", true},
      {U'.', "hello", true},
      {U':', "hello", true},
      {U';', "hello", true},
      {U'?', "hello", true},
      {U']', "hello", true},
      {U'}', "hello", true},
      {U'\u00df', "hello", true},
      {U'a', "\u00e9t\u00e9", true},
      {U'a', "42 items", true},
      {U' ', "hello", false},
      {U'(', "hello", false},
      {U'-', "hello", false},
      {U'\n', "hello", false},
      {U'"', "hello", false},
      {std::nullopt, "hello", false},
      {U'a', " hello", false},
      {U'a', "\nhello", false},
      {U'a', "\"hello\"", false},
      {U'a', ".", false},
      {U'a', "", false},
  };
  for (const auto& c : cases) {
    testing::FakeCaretProbe probe;
    probe.before = c.before;
    EXPECT_EQ(needs_leading_space(c.output, &probe), c.space)
        << "before U+" << std::hex << static_cast<std::uint32_t>(c.before.value_or(0)) << " output '" << c.output
        << "'";
  }
  EXPECT_FALSE(needs_leading_space("hello", nullptr));
}

TEST_F(DeliveryTest, PastesWithCtrlVAndRestoresThePreviousTextLater) {
  caret.before = U'd';
  auto answer = deliver("next sentence");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_THAT(clipboard.writes, ElementsAre(" next sentence"));
  EXPECT_THAT(keys.events, ElementsAre("Control down", "v down", "v up", "Control up"));
  EXPECT_EQ(keys.controllers_dropped, 1);
  EXPECT_GE(timers.now(), kPasteKeyDelay);
  EXPECT_EQ(clipboard.content, " next sentence");

  // deliver() left the clock at the moment of the answer, and the restore is due exactly
  // kClipboardRestoreDelay after it: one millisecond short the paste is still there, at the full
  // delay the old text is back.
  timers.advance(kClipboardRestoreDelay - 1ms);
  EXPECT_EQ(clipboard.content, " next sentence");
  timers.advance(1ms);
  EXPECT_EQ(clipboard.content, "the user's text");
  EXPECT_FALSE(delivery.restore_pending());
}

// What lands is the text as meant: no NUL that would end it early, no control that a target takes
// for a key (C0, DEL or C1); tabs and line breaks stay, carriage returns and NEL become line feeds.
TEST_F(DeliveryTest, ControlCharactersNeverReachTheClipboard) {
  using namespace std::string_literals;
  struct Case {
    // The s suffix keeps the bytes after an embedded NUL, where a plain literal would end. Some
    // literals are split because a hex escape takes every hex digit that follows: "\x07b" would be
    // one escape, not \x07 and a b.
    std::string output;
    // A CR LF pair becomes one line feed and a lone CR becomes one too, so the "\r\r\n" after
    // "three" ends as two line feeds.
    std::string pasted;
  } cases[] = {
      {"before\0after"s, " beforeafter"},  // the letter before the caret asks for a space
      {"\0\x01hello"s, " hello"},
      {"bell\x07 escape\x1b[0m end\x1f", " bell escape[0m end"},
      {"tab\tkept\nline kept", " tab\tkept\nline kept"},
      {"one\r\ntwo\rthree\r\r\n", " one\ntwo\nthree\n\n"},
      {"caf\u00e9 \u2028 \U0001F600 \u00a0\x7f", " caf\u00e9 \u2028 \U0001F600 \u00a0"},
      {"a\x07"
       "b\x1b"
       "c\x08"
       "d\x7f"
       "e\u0085"
       "f",
       " abcde\nf"},  // DEL dropped, NEL a line feed
      {"c1\u0080\u0081\u009b[0m\u009f end", " c1[0m end"},
      {"\x02\x03", ""},
  };
  // Rows that keep a letter first get the space, also when controls stood before that letter; the
  // row with nothing left after cleaning is written as an empty text without one.
  caret.before = U'd';
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.output));
    clipboard.writes.clear();
    auto answer = deliver(c.output);
    ASSERT_TRUE(answer && *answer);
    EXPECT_THAT(clipboard.writes, ElementsAre(c.pasted));
  }
}

TEST_F(DeliveryTest, NoSpaceAtTheStartOfAField) {
  caret.before = std::nullopt;
  ASSERT_TRUE(deliver("Hello"));
  EXPECT_THAT(clipboard.writes, ElementsAre("Hello"));
}

TEST_F(DeliveryTest, ACopyMadeWithinTheDelaySurvives) {
  ASSERT_TRUE(deliver("dictated"));
  timers.advance(500ms);
  // The copy takes the clipboard out of our hands, so the restore that comes due in the next
  // advance has to leave it.
  clipboard.user_copies(std::string("copied meanwhile"));
  timers.advance(kClipboardRestoreDelay);
  EXPECT_EQ(clipboard.content, "copied meanwhile");
}

// An image, files or rich text come back as the owner offered them, with or without a text; an
// empty clipboard is left with the pasted text.
TEST_F(DeliveryTest, EveryFormatOfTheClipboardComesBackAndAnEmptyOneStaysEmptyOfIt) {
  // The length is given because the data ends in two NUL bytes, which a plain literal would cut
  // off.
  const std::vector<platform::ClipboardContent::Format> formats = {
      {"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"text/uri-list", "text/uri-list", 8, "file:///home/user/report.pdf\r\n"},
      {"text/html", "text/html", 8, "<b>bold</b>"}};
  for (const bool with_text : {false, true}) {
    SCOPED_TRACE(with_text ? "with a text" : "no text");
    clipboard.user_copies(with_text ? std::optional<std::string>("bold") : std::nullopt, formats);
    ASSERT_TRUE(deliver("dictated"));
    EXPECT_EQ(clipboard.content, "dictated");
    // Writing the dictated text takes the other formats off the clipboard, so they can come back
    // only from what was saved before the write.
    EXPECT_THAT(clipboard.formats, IsEmpty());
    timers.advance(kClipboardRestoreDelay * 2);
    EXPECT_EQ(clipboard.content, with_text ? std::optional<std::string>("bold") : std::nullopt);
    EXPECT_EQ(clipboard.formats, formats);
  }

  clipboard.user_copies(std::nullopt);
  clipboard.writes.clear();
  ASSERT_TRUE(deliver("dictated"));
  timers.advance(kClipboardRestoreDelay * 2);
  EXPECT_EQ(clipboard.content, "dictated");
  // One write only: with nothing saved, no restore is written, not even an empty one.
  EXPECT_THAT(clipboard.writes, ElementsAre("dictated"));
}

// What would go past the bound is not kept, and the log names it; the rest comes back.
TEST_F(DeliveryTest, AFormatPastTheBoundIsLeftOutAndLogged) {
  std::vector<std::string> log;
  Delivery logged(DeliveryPlatform{&clipboard, &keys, &caret, timers.timer(), nullptr,
                                   [&log](std::string_view line) { log.emplace_back(line); }});
  const platform::ClipboardContent::Format small{"image/png", "image/png", 8, std::string(1000, 'p')};
  const platform::ClipboardContent::Format large{"image/bmp", "image/bmp", 8,
                                                 std::string(kClipboardRestoreMaxBytes, 'b')};
  // The large format is offered first, so leaving it out must not end the saving: the small one
  // behind it is still kept.
  clipboard.user_copies(std::string("caption"), {large, small});
  std::optional<Status> answer;
  logged.deliver_text("dictated", [&answer](Status result) { answer = std::move(result); });
  timers.advance(kPasteKeyDelay);
  ASSERT_TRUE(answer && *answer);
  EXPECT_THAT(log, ElementsAre("paste: not kept to put back on the clipboard: image/bmp (over the bound)"));
  timers.advance(kClipboardRestoreDelay);
  EXPECT_EQ(clipboard.content, "caption");
  EXPECT_THAT(clipboard.formats, ElementsAre(small));
}

TEST_F(DeliveryTest, TwoPastesWithinTheDelayKeepTheUsersOriginalText) {
  ASSERT_TRUE(deliver("first"));
  // The restore for the first paste is still pending here, so the second must not take "first" for
  // the user's text. The three writes below show that one restore runs for both pastes.
  timers.advance(800ms);
  ASSERT_TRUE(deliver("second"));
  timers.advance(kClipboardRestoreDelay * 2);
  EXPECT_EQ(clipboard.content, "the user's text");
  EXPECT_THAT(clipboard.writes, ElementsAre("first", "second", "the user's text"));
}

TEST_F(DeliveryTest, ACopyBetweenTwoPastesIsWhatComesBack) {
  ASSERT_TRUE(deliver("first"));
  timers.advance(300ms);
  clipboard.user_copies(std::string("copied between"));
  // This paste finds the user's new copy instead of "first", so it saves that one and drops the
  // older text.
  ASSERT_TRUE(deliver("second"));
  timers.advance(kClipboardRestoreDelay * 2);
  EXPECT_EQ(clipboard.content, "copied between");
}

TEST_F(DeliveryTest, ClipboardWriteFailureSendsNoKeysAndRestoresNothing) {
  clipboard.write_failure = "the clipboard could not be taken over";
  auto answer = deliver("dictated");
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "Could not copy text to clipboard: the clipboard could not be taken over");
  EXPECT_THAT(keys.events, IsEmpty());
  EXPECT_EQ(keys.controllers_created, 0);
  EXPECT_FALSE(delivery.restore_pending());
  EXPECT_EQ(clipboard.content, "the user's text");
}

TEST_F(DeliveryTest, KeyFailuresGiveTheirMessagesAndStillRestore) {
  struct Case {
    std::function<void(testing::FakeKeyInjector&)> arrange;
    std::string message;
    std::vector<std::string> events;
  };
  // The events list only the steps that worked. Control is let go after a failure on v, so it does
  // not stay down: a refused v press gives "Control down", "Control up". When the release of
  // Control fails as well, the first failure is the one reported.
  const std::vector<Case> cases = {
      {[](auto& k) { k.create_failure = "cannot open the X display"; },
       "Could not initialize keyboard control: cannot open the X display",
       {}},
      {[](auto& k) { k.press_control_failure = "refused"; }, "Could not press Control: refused", {}},
      {[](auto& k) { k.press_v_failure = "refused"; }, "Could not press v: refused", {"Control down", "Control up"}},
      {[](auto& k) { k.release_v_failure = "refused"; },
       "Could not release v: refused",
       {"Control down", "v down", "Control up"}},
      {[](auto& k) { k.release_control_failure = "refused"; },
       "Could not release Control: refused",
       {"Control down", "v down", "v up"}},
      {[](auto& k) {
         k.press_v_failure = "v refused";
         k.release_control_failure = "ctrl refused";
       },
       "Could not press v: v refused",
       {"Control down"}},
  };
  for (const auto& c : cases) {
    ManualTimers t;
    testing::FakeClipboard board;
    board.user_copies(std::string("mine"));
    testing::FakeKeyInjector k;
    c.arrange(k);
    Delivery d(DeliveryPlatform{&board, &k, nullptr, t.timer()});
    std::optional<Status> answer;
    d.deliver_text("text", [&answer](Status result) { answer = std::move(result); });
    t.advance(100ms);
    ASSERT_TRUE(answer) << c.message;
    ASSERT_FALSE(*answer) << c.message;
    EXPECT_EQ(answer->error(), c.message);
    EXPECT_EQ(k.events, c.events) << c.message;
    EXPECT_EQ(k.controllers_created, k.controllers_dropped) << c.message;
    t.advance(kClipboardRestoreDelay);
    EXPECT_EQ(board.content, "mine") << c.message;
  }
}

TEST_F(DeliveryTest, WaitsForHeldModifiersBeforeCtrlV) {
  keys.modifiers_held_polls = 30;
  std::optional<Status> answer;
  delivery.deliver_text("text", [&answer](Status result) { answer = std::move(result); });
  // The first poll falls at the end of kPasteKeyDelay, so 30 held polls reach to 29 intervals
  // after it; the next interval brings the 31st poll, which finds the keys free.
  timers.advance(kPasteKeyDelay + 29 * kKeyReleasePollInterval);
  EXPECT_FALSE(answer);
  EXPECT_THAT(keys.events, IsEmpty());
  timers.advance(kKeyReleasePollInterval);
  ASSERT_TRUE(answer);
  EXPECT_THAT(keys.events, ElementsAre("Control down", "v down", "v up", "Control up"));
}

// While the hotkey's key is down our own grab would get the keys: the paste waits for its release
// and fails, text left on the clipboard, when it does not come.
class HeldKeysTest : public DeliveryTest {
 protected:
  HeldKeysTest() {
    guarded.emplace(DeliveryPlatform{&clipboard, &keys, &caret, timers.timer(), &hotkeys,
                                     [this](std::string_view line) { log.emplace_back(line); }, timers.clock()});
  }
  // Returns at once, unlike deliver(): the test moves the clock itself and finds the result in
  // answer_, which has to be reset before a second start.
  void start(std::string text) {
    guarded->deliver_text(std::move(text), [this](Status result) { answer_ = std::move(result); });
  }
  testing::FakeHotkeyService hotkeys;
  std::vector<std::string> log;
  std::optional<Status> answer_;
  std::optional<Delivery> guarded;
};

TEST_F(HeldKeysTest, CtrlVWaitsUntilTheHotkeyIsReleased) {
  hotkeys.held = true;
  start("text");
  timers.advance(kPasteKeyDelay + kKeyReleaseWait - 500ms);
  EXPECT_FALSE(answer_);
  EXPECT_THAT(keys.events, IsEmpty());
  EXPECT_EQ(clipboard.content, "text");
  hotkeys.held = false;
  timers.advance(kKeyReleasePollInterval);
  ASSERT_TRUE(answer_);
  EXPECT_TRUE(*answer_);
  EXPECT_THAT(keys.events, ElementsAre("Control down", "v down", "v up", "Control up"));
  EXPECT_THAT(log, ElementsAre("paste: waiting until the hotkey and modifier keys are released"));
  timers.advance(kClipboardRestoreDelay);
  EXPECT_EQ(clipboard.content, "the user's text");
}

// On a busy machine every poll comes late; the bound is the time that passed, not a count of polls.
TEST_F(HeldKeysTest, TheBoundIsTenSecondsWhenPollsComeLate) {
  hotkeys.held = true;
  timers.lag = 40ms;
  start("text");
  // 100 ms before the bound there is no answer, and 100 ms after it there must be one. Counting
  // polls would overshoot, as each poll comes 40 ms later than asked.
  timers.advance(kPasteKeyDelay + kKeyReleaseWait - 100ms);
  EXPECT_FALSE(answer_);
  timers.advance(200ms);
  ASSERT_TRUE(answer_);
  ASSERT_FALSE(*answer_);
  EXPECT_EQ(answer_->error(), kHotkeyStillHeldMessage);
  EXPECT_THAT(keys.events, IsEmpty());
}

TEST_F(HeldKeysTest, KeysHeldPastTheBoundFailAndLeaveTheTextOnTheClipboard) {
  struct Case {
    bool hotkey;
    bool modifier;
    std::string_view message;
  };
  // With both kinds of key down the hotkey's message wins, so the middle row expects the same text
  // as the first.
  const std::vector<Case> cases = {
      {true, false, kHotkeyStillHeldMessage},
      {true, true, kHotkeyStillHeldMessage},
      {false, true, kModifierStillHeldMessage},
  };
  for (const auto& c : cases) {
    hotkeys.held = c.hotkey;
    keys.modifiers_held_forever = c.modifier;
    keys.events.clear();
    answer_.reset();
    clipboard.user_copies(std::string("the user's text"));
    start("text");
    timers.advance(kPasteKeyDelay + kKeyReleaseWait + kKeyReleasePollInterval);
    ASSERT_TRUE(answer_) << c.message;
    ASSERT_FALSE(*answer_);
    EXPECT_EQ(answer_->error(), c.message);
    EXPECT_THAT(keys.events, IsEmpty());
    EXPECT_EQ(keys.controllers_created, keys.controllers_dropped);
    EXPECT_FALSE(guarded->restore_pending());
    timers.advance(kClipboardRestoreDelay * 2);
    EXPECT_EQ(clipboard.content, "text") << "no restore: the user pastes it by hand";
  }
}

TEST_F(DeliveryTest, AReadThatNeverAnswersIsLoggedAndNothingIsRestored) {
  std::vector<std::string> log;
  Delivery logged(DeliveryPlatform{&clipboard, &keys, &caret, timers.timer(), nullptr,
                                   [&log](std::string_view line) { log.emplace_back(line); }});
  clipboard.answer_reads = false;
  std::optional<Status> answer;
  logged.deliver_text("text", [&answer](Status result) { answer = std::move(result); });
  // The paste holds back its write while the read is open, since writing would replace the content
  // it still hopes to save. After the timeout it goes ahead with nothing saved.
  timers.advance(kClipboardReadTimeout - 1ms);
  EXPECT_THAT(clipboard.writes, IsEmpty());
  timers.advance(1ms + kPasteKeyDelay);
  ASSERT_TRUE(answer);
  EXPECT_THAT(log, ElementsAre("paste: could not read the clipboard (its owner did not answer within 3 seconds); "
                               "its content is replaced and cannot be restored"));
  clipboard.answer_held_reads();  // late answer: ignored
  timers.advance(kClipboardRestoreDelay * 2);
  EXPECT_THAT(clipboard.writes, ElementsAre("text"));
}

TEST_F(DeliveryTest, ASlowButAnsweringOwnerGetsItsTextBack) {
  clipboard.answer_reads = false;
  std::optional<Status> answer;
  delivery.deliver_text("text", [&answer](Status result) { answer = std::move(result); });
  // The answer arrives 100 ms before the timeout and still counts, and the key delay starts only
  // then.
  timers.advance(kClipboardReadTimeout - 100ms);
  clipboard.answer_held_reads();
  clipboard.answer_reads = true;
  timers.advance(kPasteKeyDelay);
  ASSERT_TRUE(answer);
  timers.advance(kClipboardRestoreDelay);
  EXPECT_EQ(clipboard.content, "the user's text");
}

// A clipboard manager takes the clipboard over with the pasted text: it still shows our paste.
TEST_F(DeliveryTest, AClipboardManagerHoldingThePastedTextStillGetsTheUsersTextBack) {
  ASSERT_TRUE(deliver("dictated"));
  // The clipboard is no longer ours after this, though its text is, so ownership alone cannot
  // decide whether to restore.
  clipboard.manager_copies();
  timers.advance(kClipboardRestoreDelay);
  EXPECT_EQ(clipboard.content, "the user's text");

  // Two quick pastes under a manager still end with the user's text.
  ASSERT_TRUE(deliver("first"));
  clipboard.manager_copies();
  timers.advance(500ms);
  ASSERT_TRUE(deliver("second"));
  clipboard.manager_copies();
  timers.advance(kClipboardRestoreDelay * 2);
  EXPECT_EQ(clipboard.content, "the user's text");

  // Under a manager that cannot be read, the clipboard is left alone.
  ASSERT_TRUE(deliver("third"));
  clipboard.manager_copies();
  // What a manager holds can be known only by reading it; when that fails, the restore does not
  // risk replacing a newer copy.
  clipboard.read_failure = "its owner did not hand over the text";
  timers.advance(kClipboardRestoreDelay * 2);
  EXPECT_EQ(clipboard.content, "third");
}

// The user copies the pasted text in the application (with or without a manager taking that copy
// over): the same text, but the user's own copy. It stays, and it is what a second paste within the
// delay puts back.
TEST_F(DeliveryTest, AUsersCopyOfThePastedTextStays) {
  for (const bool manager : {false, true}) {
    for (const bool second_paste : {false, true}) {
      SCOPED_TRACE(std::string(manager ? "under a manager" : "no manager") + (second_paste ? ", second paste" : ""));
      ManualTimers t;
      testing::FakeClipboard board;
      board.user_copies(std::string("the user's text"));
      // No caret probe, so the pasted text is exactly "dictated" and the user's copy below can
      // equal it.
      Delivery d(DeliveryPlatform{&board, &keys, nullptr, t.timer()});
      auto paste = [&](std::string text) {
        std::optional<Status> answer;
        d.deliver_text(std::move(text), [&answer](Status result) { answer = std::move(result); });
        t.advance(100ms);
        ASSERT_TRUE(answer && *answer);
        if (manager) board.manager_copies();
      };
      paste("dictated");
      t.advance(500ms);
      // Same text as the paste, so comparing texts cannot tell this copy apart. Without the second
      // paste it stays as it is; with it, the copy is saved and written back.
      board.user_copies(std::string("dictated"));
      if (manager) board.manager_copies();
      if (second_paste) paste("again");
      t.advance(kClipboardRestoreDelay * 2);
      EXPECT_EQ(board.content, "dictated");
      EXPECT_EQ(board.owned, second_paste) << "only the second paste's restore puts the user's copy back itself";
    }
  }
}

// Another program copies while the paste waits for the keys: the dictated text goes back on the
// clipboard before Ctrl+V, and the restore still brings the user's earlier text back.
TEST_F(HeldKeysTest, ACopyWhileTheKeysAreHeldIsReplacedByTheDictatedTextBeforeCtrlV) {
  hotkeys.held = true;
  start("dictated");
  timers.advance(kPasteKeyDelay + 500ms);
  // Takes the clipboard after the text was written but before Ctrl+V, when the keys would paste
  // the other program's text.
  clipboard.user_copies(std::string("copied while waiting"));
  hotkeys.held = false;
  timers.advance(kKeyReleasePollInterval);
  ASSERT_TRUE(answer_);
  EXPECT_TRUE(*answer_);
  EXPECT_THAT(clipboard.writes, ElementsAre("dictated", "dictated"));
  EXPECT_TRUE(clipboard.owned);
  EXPECT_THAT(keys.events, ElementsAre("Control down", "v down", "v up", "Control up"));
  EXPECT_THAT(log, ElementsAre("paste: waiting until the hotkey and modifier keys are released",
                               "paste: another program took the clipboard while the paste waited; the dictated "
                               "text was put back"));
  timers.advance(kClipboardRestoreDelay);
  EXPECT_EQ(clipboard.content, "the user's text");
}

// A manager's copy is taken back quietly before Ctrl+V; a clipboard that cannot be taken back
// fails the paste, sends no keys and leaves the other program's content.
TEST_F(HeldKeysTest, BeforeCtrlVAManagersCopyIsTakenBackAndAFailedTakeBackFails) {
  hotkeys.held = true;
  start("dictated");
  timers.advance(kPasteKeyDelay + 100ms);
  clipboard.manager_copies();
  hotkeys.held = false;
  timers.advance(kKeyReleasePollInterval);
  ASSERT_TRUE(answer_ && *answer_);
  EXPECT_THAT(clipboard.writes, ElementsAre("dictated", "dictated"));
  // No line about another program: the manager holds the same text, so nothing foreign was
  // replaced.
  EXPECT_THAT(log, ElementsAre("paste: waiting until the hotkey and modifier keys are released"));

  // Lets the first restore finish, so that the second half starts with the user's text and no
  // restore pending.
  timers.advance(kClipboardRestoreDelay);
  keys.events.clear();
  answer_.reset();
  hotkeys.held = true;
  start("second");
  timers.advance(kPasteKeyDelay + 100ms);
  clipboard.user_copies(std::string("copied while waiting"));
  // Set only after the text was written once, so it is the take-back that fails and not the first
  // write.
  clipboard.write_failure = "the clipboard could not be taken over";
  hotkeys.held = false;
  timers.advance(kKeyReleasePollInterval);
  ASSERT_TRUE(answer_);
  ASSERT_FALSE(*answer_);
  EXPECT_EQ(answer_->error(), std::string(kClipboardTakenMessage) + " (the clipboard could not be taken over).");
  EXPECT_THAT(keys.events, IsEmpty());
  EXPECT_EQ(keys.controllers_created, keys.controllers_dropped);
  EXPECT_FALSE(guarded->restore_pending());
  EXPECT_EQ(clipboard.content, "copied while waiting");
}

TEST_F(DeliveryTest, QuitWithARestorePendingRestoresAtOnce) {
  ASSERT_TRUE(deliver("dictated"));
  EXPECT_TRUE(delivery.restore_pending());
  delivery.restore_now();
  EXPECT_EQ(clipboard.content, "the user's text");
  // The restore's own timer was set before the quit and comes due here; it must not write a second
  // time.
  timers.advance(kClipboardRestoreDelay * 2);
  EXPECT_THAT(clipboard.writes, ElementsAre("dictated", "the user's text"));
}

}  // namespace
}  // namespace brindlex
