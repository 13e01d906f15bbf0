/*
 * Checks the bridge that takes a page's JSON message, decides whether that page may run the
 * command, and answers with one JSON envelope. Names starting with "plugin:" go to the shell's own
 * commands under a permission table, and other names go to the command table. The fixture wires
 * fakes for the runtime, the address opener and start at login into a test app, and the tests
 * compare the envelopes and what the fakes recorded. Some tests also check what happens after the
 * answer, such as telling the shell about a new listener.
 */
#include "app_core/page_bridge.h"

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/url_opener.h"
#include "support/fake_main_thread.h"
#include "support/fake_runtime.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using testing::FakeRuntime;
using testing::TestApp;

// Notes each address in place of opening it, so a test can tell that a refused address did not get
// this far. The view is copied into a string, as it may not outlive the call.
class RecordingOpener : public platform::UrlOpener {
 public:
  Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

// Holds the start-at-login setting in a plain flag, so nothing on the machine running the tests is
// changed.
class MemoryAutostart : public platform::Autostart {
 public:
  Result<bool> is_enabled() override { return enabled; }
  Status enable() override {
    enabled = true;
    return {};
  }
  Status disable() override {
    enabled = false;
    return {};
  }
  bool enabled = false;
};

// The table stands before the bridge because members are built in the order they are declared and
// the bridge takes the table. Commands are added after the bridge exists, here and in one test,
// and it still finds them.
struct BridgeFixture {
  TestApp t;
  FakeRuntime runtime;
  RecordingOpener opener;
  MemoryAutostart autostart;
  CommandTable table;
  PageBridge bridge{table};
  BridgeFixture() {
    t.app().services.runtime = &runtime;
    t.app().services.url_opener = &opener;
    t.app().services.autostart = &autostart;
    table.add_main("get_provider", {}, [](App&, const CommandArgs&) -> Result<CommandValue> { return "groq"; });
    // Declared with two arguments but failing whatever they are, which gives the tests a body
    // error that is not an argument error.
    table.add_main("save_snippet", {{"trigger", ArgKind::Text}, {"expansion", ArgKind::Text}},
                   [](App&, const CommandArgs&) -> Result<CommandValue> { return fail("Snippet trigger is empty."); });
    table.add_task("stop_recording", {}, [](App&, const CommandArgs&) -> Result<CommandValue> { return ""; });
  }

  // Calls from the main page; answers the envelopes received (normally one).
  std::vector<std::string> call(std::string message, bool app_page = true, std::string window = "main") {
    // The responder refers to this local vector, so call suits commands that answer before handle
    // returns. A task answers later, when the vector is gone; its test calls handle itself with a
    // vector that lives long enough.
    std::vector<std::string> answers;
    PageCall page_call{std::move(window), app_page,
                       app_page ? "brindlex://localhost/index.html" : "https://example.com/", std::move(message)};
    bridge.handle(t.app(), page_call, [&answers](std::string text) { answers.push_back(std::move(text)); });
    return answers;
  }
};

using Answers = std::vector<std::string>;

// Both forms carry ok, with value on success and error on failure. A null result still has its
// value key, so a page can read it without a check.
TEST(PageBridge, ReplyEnvelopes) {
  EXPECT_EQ(reply_envelope(CommandValue("groq")), R"({"ok":true,"value":"groq"})");
  EXPECT_EQ(reply_envelope(CommandValue(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(fail("Snippet trigger is empty.")), R"({"ok":false,"error":"Snippet trigger is empty."})");
}

// The args key may be left out, and unused keys in it are ignored. Letter case counts in names,
// and the program's commands are open to the HUD page as well as the main one.
TEST(PageBridge, ProgramCommandsAndTheirFailures) {
  BridgeFixture f;
  EXPECT_EQ(f.call(R"({"cmd":"get_provider","args":{"x":1}})"), Answers{R"({"ok":true,"value":"groq"})"});
  EXPECT_EQ(f.call(R"({"cmd":"get_provider"})"), Answers{R"({"ok":true,"value":"groq"})"});
  EXPECT_EQ(f.call(R"({"cmd":"save_snippet","args":{"trigger":"a","expansion":"b"}})"),
            Answers{R"({"ok":false,"error":"Snippet trigger is empty."})"});
  EXPECT_EQ(f.call(R"({"cmd":"get_Provider","args":{}})"),
            Answers{R"({"ok":false,"error":"Command get_Provider not found"})"});
  EXPECT_EQ(f.call(R"({"cmd":"get_provider","args":{}})", true, "hud"), Answers{R"({"ok":true,"value":"groq"})"});
}

TEST(PageBridge, TaskCommandsAnswerWhenTheTaskEnds) {
  BridgeFixture f;
  std::vector<std::string> answers;
  f.bridge.handle(f.t.app(), PageCall{"main", true, "brindlex://localhost/index.html", R"({"cmd":"stop_recording"})"},
                  [&answers](std::string text) { answers.push_back(std::move(text)); });
  EXPECT_TRUE(answers.empty());
  f.runtime.run_all();
  EXPECT_EQ(answers, Answers{R"({"ok":true,"value":""})"});
}

// The refusal depends on where the page came from, not on the command: both a program command and
// a shell command that the program's own page may use are turned down.
TEST(PageBridge, PagesThatTheProgramDidNotServeAreRefused) {
  BridgeFixture f;
  EXPECT_EQ(f.call(R"({"cmd":"get_provider","args":{}})", false),
            Answers{R"({"ok":false,"error":"Command get_provider not allowed by ACL"})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:app|version","args":{}})", false),
            Answers{R"({"ok":false,"error":"Command plugin:app|version not allowed by ACL"})"});
}

// What is allowed depends on the command and the window. The last two calls pass the table and
// fail later, in their own words, so their errors must not read as permission errors.
TEST(PageBridge, ShellCommandsUnderThePermissionTable) {
  BridgeFixture f;
  EXPECT_EQ(f.call(R"({"cmd":"plugin:app|version","args":{}})"), Answers{R"({"ok":true,"value":"0.4.7"})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:window|close","args":{}})"),
            Answers{R"({"ok":false,"error":"Command plugin:window|close not allowed by ACL"})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:process|exit","args":{}})", true, "hud"),
            Answers{R"({"ok":false,"error":"Command plugin:process|exit not allowed by ACL"})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:global-shortcut|register","args":{}})"),
            Answers{R"({"ok":false,"error":"Command plugin:global-shortcut|register not allowed by ACL"})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:updater|check","args":{}})"),
            Answers{R"({"ok":false,"error":"Updates are not available."})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:process|restart","args":{}})"),
            Answers{R"({"ok":false,"error":"Restarting is not available."})"});
}

// Ids are compared only with each other: they must be numbers and differ, whatever their values. A
// listener's name with a space in it is refused.
TEST(PageBridge, EventListenersGetIds) {
  BridgeFixture f;
  const auto first = f.call(R"({"cmd":"plugin:event|listen","args":{"event":"recording-status","handler":1}})");
  const auto second = f.call(R"({"cmd":"plugin:event|listen","args":{"event":"recording-error","handler":2}})");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  const auto a = nlohmann::json::parse(first[0]);
  const auto b = nlohmann::json::parse(second[0]);
  EXPECT_TRUE(a["ok"]);
  EXPECT_TRUE(a["value"].is_number());
  EXPECT_NE(a["value"], b["value"]);
  EXPECT_EQ(f.call(R"({"cmd":"plugin:event|unlisten","args":{"event":"recording-status","eventId":1}})"),
            Answers{R"({"ok":true,"value":null})"});
  const auto bad = nlohmann::json::parse(f.call(R"({"cmd":"plugin:event|listen","args":{"event":"a b"}})")[0]);
  EXPECT_FALSE(bad["ok"]);
}

// The responder writes down how many calls the shell has seen at the moment of the answer. It must
// be 0; telling the shell first would give 1.
TEST(PageBridge, AnAnsweredListenTellsTheShellAfterTheAnswer) {
  BridgeFixture f;
  testing::FakeShell shell;
  f.t.app().services.shell = &shell;
  std::vector<std::string> order;
  f.bridge.handle(f.t.app(),
                  PageCall{"hud", true, "brindlex://localhost/hud.html",
                           R"({"cmd":"plugin:event|listen","args":{"event":"recording-status","handler":1}})"},
                  [&](std::string) { order.push_back("answered; shell saw " + std::to_string(shell.calls.size())); });
  EXPECT_EQ(order, std::vector<std::string>{"answered; shell saw 0"});
  EXPECT_EQ(shell.calls, std::vector<std::string>{"listens hud recording-status"});
  // Still one call in the log afterwards, so the shell hears about accepted listeners and no
  // others.
  f.call(R"({"cmd":"plugin:event|listen","args":{"event":"bad name"}})");
  EXPECT_EQ(shell.calls.size(), 1u) << "a refused listen is not passed on";
}

// The notice of a release that could not start waits for the page however late it listens
// (a starved machine), and is sent once.
TEST(PageBridge, TheOwedUpdateNoticeGoesToTheFirstListenerOnce) {
  BridgeFixture f;
  testing::FakeShell shell;
  testing::FakeMainThread main;
  f.t.app().services.shell = &shell;
  f.t.app().services.main_thread = &main;
  f.t.app().state.owed_update_notice = "Brindlex 0.4.8 could not start, so 0.4.7 was restored.";
  f.call(R"({"cmd":"plugin:event|listen","args":{"event":"recording-status","handler":1}})");
  // Runs whatever was posted to the main thread; without it an empty event list would prove
  // nothing.
  main.run_all();
  EXPECT_TRUE(shell.events.empty()) << "another event's listener gets nothing";
  // The second round stands for a reloaded page that listens again. The notice is cleared once
  // sent, so this round adds no event.
  for (int page_load = 0; page_load < 2; ++page_load) {
    f.call(R"({"cmd":"plugin:event|listen","args":{"event":"update-restored","handler":2}})");
    main.run_all();
  }
  using Events = std::vector<std::pair<std::string, std::string>>;
  // The payload is JSON text, so the notice arrives with its own quotation marks.
  const Events sent = {{"update-restored", "\"Brindlex 0.4.8 could not start, so 0.4.7 was restored.\""}};
  EXPECT_EQ(shell.events, sent);
  EXPECT_EQ(f.t.app().state.owed_update_notice, "");
}

TEST(PageBridge, OpenUrlOnlyForAllowedAddresses) {
  BridgeFixture f;
  EXPECT_EQ(f.call(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://console.groq.com/keys"}})"),
            Answers{R"({"ok":true,"value":null})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:opener|open_url","args":{"url":"mailto:help@example.com"}})"),
            Answers{R"({"ok":true,"value":null})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})"),
            Answers{R"({"ok":false,"error":"Not allowed to open url file:///etc/passwd"})"});
  // Naming a program to open the address with is refused even for an https address, and the error
  // names both.
  EXPECT_EQ(f.call(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://x.org/","with":"firefox"}})"),
            Answers{R"({"ok":false,"error":"Not allowed to open url https://x.org/ with firefox"})"});
  // The two refused calls left no trace here, so the check comes before the opener is reached.
  EXPECT_EQ(f.opener.opened, (std::vector<std::string>{"https://console.groq.com/keys", "mailto:help@example.com"}));
}

// The four calls share one flag: off, switched on, read back as on, switched off. The last line
// reads the fake itself, not another answer.
TEST(PageBridge, StartAtLogin) {
  BridgeFixture f;
  EXPECT_EQ(f.call(R"({"cmd":"plugin:autostart|is_enabled","args":{}})"), Answers{R"({"ok":true,"value":false})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:autostart|enable","args":{}})"), Answers{R"({"ok":true,"value":null})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:autostart|is_enabled","args":{}})"), Answers{R"({"ok":true,"value":true})"});
  EXPECT_EQ(f.call(R"({"cmd":"plugin:autostart|disable","args":{}})"), Answers{R"({"ok":true,"value":null})"});
  EXPECT_FALSE(f.autostart.enabled);
}

TEST(PageBridge, MalformedMessagesAreAnsweredToo) {
  BridgeFixture f;
  // Each fails at another point: no JSON at all, JSON that is not an object (null and a list), an
  // object without cmd, and a cmd that is not text. A page waits for an answer each time, so
  // exactly one must come.
  for (const char* message : {"", "null", "[]", R"({"args":{}})", R"({"cmd":5})"}) {
    const auto answers = f.call(message);
    ASSERT_EQ(answers.size(), 1u) << message;
    EXPECT_FALSE(nlohmann::json::parse(answers[0])["ok"]) << message;
  }
}

// A message over the bound is refused before it is parsed; one at the bound reaches its command.
TEST(PageBridge, AMessageOverTheBoundIsRefusedUnread) {
  BridgeFixture f;
  int runs = 0;
  f.table.add_main("import_settings", {{"content", ArgKind::Text}},
                   [&runs](App&, const CommandArgs&) -> Result<CommandValue> {
                     ++runs;
                     return "imported";
                   });
  const auto message = [](std::size_t size) {
    const std::string head = R"({"cmd":"import_settings","args":{"content":")";
    const std::string tail = R"("}})";
    // Fills the content so that the whole message has exactly `size` bytes; x needs no escape in
    // JSON, so each one adds a single byte. The size must be at least that of head and tail
    // together, or the unsigned subtraction wraps around.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  EXPECT_EQ(f.call(message(kPageMessageMaxBytes)), Answers{R"({"ok":true,"value":"imported"})"});
  // One byte more than the call above, so the pair fixes the bound as the largest size still
  // accepted.
  EXPECT_EQ(
      f.call(message(kPageMessageMaxBytes + 1)),
      Answers{R"({"ok":false,"error":"The page sent a command larger than 32 MiB, more than any command takes."})"});
  // The single run belongs to the message at the bound; the larger one did not reach the body.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace brindlex
