// The settings store over a really locked (and a stopped) gnome-keyring of the test session:
// nothing waits on it, reads answer from the mirror, writes fail with the store's message, and
// start-up still registers the saved hotkey.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_core/command_table.h"
#include "app_core/library_files.h"
#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "dictation/api_key_commands.h"
#include "dictation/hotkey_coordinator.h"
#include "dictation/hotkey_spec.h"
#include "dictation/provider_health.h"
#include "personal_library/mode_commands.h"
#include "personal_library/personal_library_commands.h"
#include "personal_library/settings_import.h"
#include "platform/linux/asio_runtime.h"
#include "platform/linux/secret_credential_store.h"
#include "support/fake_hotkey_service.h"
#include "support/session_keyring.h"
#include "support/test_app.h"
#include "support/wait_until.h"

#include <X11/Xlib.h>  // last: it defines Status, None, True and False as macros
#undef Status

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using testing::default_collection_path;
using testing::keyring_daemon_pid;
using testing::kSessionPassword;
using testing::lock_collection;
using testing::unlock_collection;

// The bound of a store whose calls are meant to run out of time: the keyring is stopped. Where
// the keyring is meant to answer, stores have testing::kAnsweringKeyringBound.
constexpr std::chrono::milliseconds kStoppedBound{500};
// How much later than its bound a call that ran out may come back on a starved machine: still
// far below "waits until the keyring answers".
constexpr std::chrono::milliseconds kWakeUpSlack{2000};
// How long calls against a locked keyring may take on a starved machine: far above a healthy
// answer, far below "waits for the unlock prompt" (which waits until someone answers it).
constexpr std::chrono::seconds kNoPromptWait{20};

// True when another client holds the keyboard grab (the prompt does once it is up).
bool keyboard_grabbed_by_another() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const int grabbed =
      XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
  return grabbed == AlreadyGrabbed;
}

bool prompt_visible() { return std::system("xdotool search --onlyvisible --class gcr-prompter >/dev/null 2>&1") == 0; }

// Answers the keyring's unlock prompt as the user would: types the session's password into it.
// Succeeds when a prompt was there and went away once answered.
::testing::AssertionResult type_password_into_prompt() {
  // gcr-prompter is started on demand over D-Bus: on a loaded machine that takes a while.
  if (auto shown = testing::wait_until("the unlock prompt to show", prompt_visible, {.bound = 60s, .pause = 100ms});
      !shown) {
    return shown;
  }
  // The prompt takes the keyboard once it is up, and its entry a moment later: keys typed before
  // that are lost, so the password is typed again (over what arrived) until the prompt goes.
  const std::string typing =
      std::string("xdotool key ctrl+a && xdotool type --delay 10 '") + kSessionPassword + "' && xdotool key Return";
  bool typed = true;
  auto answered =
      testing::wait_until("the unlock prompt to take the password and close",
                          [&] {
                            (void)testing::wait_until("the unlock prompt to take the keyboard",
                                                      keyboard_grabbed_by_another, {.bound = 60s, .pause = 20ms});
                            typed = std::system(typing.c_str()) == 0;
                            if (typed) {
                              (void)testing::wait_until("the unlock prompt to close", [] { return !prompt_visible(); },
                                                        {.bound = 5s, .pause = 50ms});
                            }
                            return !typed || !prompt_visible();
                          },
                          {.bound = 60s, .pause = 0ms});
  if (!typed) return ::testing::AssertionFailure() << "xdotool could not type into the unlock prompt";
  return answered;
}

// Runs `step` and tells whether it came back within `limit`: far above a healthy answer, far
// below "waits for a prompt".
bool returns_within(std::chrono::milliseconds limit, const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::steady_clock::now() - start < limit;
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

platform::CredentialStore::Entry entry_for(const std::string& key) {
  return {"app.brindlex.desktop", key, key + ".app.brindlex.desktop"};
}

// Stops and continues a process in cycles (stopped `paused` of every `paused + running`) while
// on; continues it for good when switched off or destroyed.
class Slower {
 public:
  Slower(pid_t pid, std::chrono::milliseconds paused, std::chrono::milliseconds running)
      : pid_(pid), thread_([this, paused, running] {
          while (!done_) {
            if (on_) {
              ::kill(pid_, SIGSTOP);
              std::this_thread::sleep_for(paused);
              ::kill(pid_, SIGCONT);
              std::this_thread::sleep_for(running);
            } else {
              free_ = true;
              std::this_thread::sleep_for(5ms);
            }
          }
          ::kill(pid_, SIGCONT);
        }) {}
  ~Slower() {
    done_ = true;
    thread_.join();
  }
  void on() {
    free_ = false;
    on_ = true;
  }
  // Returns once the process runs freely (the cycle in progress has ended).
  void off() {
    on_ = false;
    (void)testing::wait_until(
        "the process to run freely", [this] { return free_.load(); }, 10s);
  }

 private:
  pid_t pid_;
  std::atomic<bool> on_{false}, done_{false}, free_{true};
  std::thread thread_;
};

class LockedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("BRINDLEX_INSIDE_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-test-session";
    collection_ = default_collection_path();
    ASSERT_FALSE(collection_.empty()) << "the test session has no default keyring";
    use_fresh_store();
    t.app().services.hotkeys = &hotkeys;
  }
  // A fresh store, as after a login.
  void use_fresh_store(std::chrono::milliseconds bound = testing::kAnsweringKeyringBound) {
    store_.reset();
    store_ = std::make_unique<platform::SecretCredentialStore>(bound);
    t.app().services.credentials = store_.get();
    follow_late_store_outcomes(t.app());
  }
  void TearDown() override {
    if (collection_.empty()) return;
    hotkeys.drop_handler();  // closes the channel: the coordinator ends
    EXPECT_TRUE(testing::wait_until("the coordinator to stop", [&] { return !hotkey_coordinator_running(t.app()); }));
    // A prompt still open would hold the keyboard for the tests after this one: answer it.
    if (store_ && store_->unlock_pending()) (void)type_password_into_prompt();
    if (daemon_stopped_ > 0) ::kill(daemon_stopped_, SIGCONT);
    store_.reset();
    unlock_collection(collection_);
    use_fresh_store();
    for (const char* key : {"cleanup_mode", "windows_hotkey_spec", "active_provider", "openai_api_key",
                            "active_template", "groq_stt_mode"}) {
      (void)delete_setting(t.app(), key);
    }
  }

  testing::TestApp t;
  testing::FakeHotkeyService hotkeys;
  std::unique_ptr<platform::SecretCredentialStore> store_;
  std::string collection_;
  pid_t daemon_stopped_ = 0;  // continued in TearDown should a test fail while it is stopped
};

TEST_F(LockedKeyringTest, ReadsAnswerFromTheMirrorWritesFailAndStartupRegistersTheHotkey) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  ASSERT_TRUE(set_setting(t.app(), "windows_hotkey_spec", "Ctrl+Alt+Backslash"));
  ASSERT_TRUE(set_setting(t.app(), "active_provider", "openai"));
  ASSERT_TRUE(set_setting(t.app(), "openai_api_key", "sk-locked-keyring-test"));
  // A value only the keyring holds: while it is locked, its failure stands.
  ASSERT_TRUE(set_setting(t.app(), "active_template", "Weekly"));
  MirrorMap members = read_mirror(t.app());
  members.erase("active_template");
  write_mirror(t.app(), members);
  const std::string mirror_before = testing::read_file(t.file("settings-mirror.json"));
  lock_collection(collection_);
  // A fresh store, as after a login with the keyring locked.
  store_ = std::make_unique<platform::SecretCredentialStore>(testing::kAnsweringKeyringBound);
  t.app().services.credentials = store_.get();

  // Start-up reads the saved hotkey and registers it.
  ASSERT_TRUE(returns_within(kNoPromptWait, [&] { register_startup_hotkey_and_coordinator(t.app()); }));
  EXPECT_NE(t.log_text().find("saved hotkey registered: Ctrl+Alt+Backslash"), std::string::npos) << t.log_text();
  ASSERT_EQ(hotkeys.registered().size(), 1u);
  EXPECT_TRUE(hotkey_coordinator_running(t.app()));

  // Reads: the mirror answers, nothing is restored; a key the mirror lacks keeps the failure,
  // which the readers turn into their defaults.
  EXPECT_TRUE(returns_within(kNoPromptWait, [&] {
    EXPECT_EQ(get_setting(t.app(), "cleanup_mode").value(), "polished");
    EXPECT_EQ(get_cleanup_mode(t.app()), "polished");
    EXPECT_EQ(get_provider(t.app()), Provider::openai);
    EXPECT_EQ(get_setting(t.app(), "openai_api_key").value(), "sk-locked-keyring-test");
    EXPECT_TRUE(has_setting(t.app(), "openai_api_key").value());
    EXPECT_EQ(groq_stt_model(t.app()), "whisper-large-v3");
    auto active = read_active_template(t.app());
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error(), "Couldn't access platform secure storage: the keyring is locked");
    // A key the keyring has no item for is known to be missing, locked or not.
    EXPECT_FALSE(has_setting(t.app(), "groq_api_key").value());
    EXPECT_EQ(get_setting(t.app(), "groq_api_key").value(), std::nullopt);
  }));
  EXPECT_EQ(t.log_text().find("restored from mirror"), std::string::npos);

  // Writes and removals fail with the store's message (the commands with their own), and the
  // mirror stays as it was.
  EXPECT_TRUE(returns_within(kNoPromptWait, [&] {
    EXPECT_EQ(personal_library::set_cleanup_mode(t.app(), "exact").error(), "Could not save the cleanup mode.");
    EXPECT_EQ(set_setting(t.app(), "cleanup_mode", "exact").error(),
              "Couldn't access platform secure storage: the keyring is locked");
    EXPECT_EQ(delete_setting(t.app(), "cleanup_mode").error(),
              "Couldn't access platform secure storage: the keyring is locked");
  }));
  EXPECT_EQ(testing::read_file(t.file("settings-mirror.json")), mirror_before);

  // The unlock was asked for on the store's own thread, and waits there on the prompt, which
  // the user answers; then the keyring answers again.
  EXPECT_TRUE(store_->unlock_pending());
  ASSERT_TRUE(type_password_into_prompt());
  EXPECT_TRUE(testing::wait_until(
      "the unlock to end", [&] { return !store_->unlock_pending(); }, 10s));
  EXPECT_FALSE(store_->unlock_pending());
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "professional"));
  EXPECT_EQ(get_cleanup_mode(t.app()), "professional");
}

TEST_F(LockedKeyringTest, AKeyringThatDoesNotAnswerIsWaitedForAtMostTheBound) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  use_fresh_store(kStoppedBound);
  ASSERT_TRUE(testing::wait_until(
      "the store to warm up", [&] { return store_->settled(); }, 60s));
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  daemon_stopped_ = daemon;
  platform::CredentialResult<std::optional<std::string>> read;
  const bool bounded = returns_within(kStoppedBound + kWakeUpSlack, [&] {
    read = store_->read({"app.brindlex.desktop", "cleanup_mode", "cleanup_mode.app.brindlex.desktop"});
  });
  // Right after a time-out the store answers at once; the mirror stands in for reads.
  const bool at_once = returns_within(1s, [&] { EXPECT_EQ(get_cleanup_mode(t.app()), "polished"); });
  ::kill(daemon, SIGCONT);
  daemon_stopped_ = 0;
  EXPECT_TRUE(bounded);
  EXPECT_TRUE(at_once);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Couldn't access platform secure storage: the keyring did not answer in time");
  EXPECT_EQ(read.error().kind, platform::CredentialFailureKind::no_answer);
}

TEST_F(LockedKeyringTest, ReadsNeverAskToUnlockOnlyAWriteDoes) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  ASSERT_TRUE(set_setting(t.app(), "openai_api_key", "sk-locked-keyring-read"));
  // A value the mirror holds and the keyring lost: reading it puts it back, quietly.
  ASSERT_TRUE(set_setting(t.app(), "active_provider", "groq"));
  ASSERT_TRUE(store_->remove(entry_for("active_provider")).value());
  lock_collection(collection_);
  use_fresh_store();

  // The start-up reads and the page's key-status refresh.
  EXPECT_EQ(get_cleanup_mode(t.app()), "polished");
  EXPECT_EQ(get_provider(t.app()), Provider::groq);
  const auto status = api_key_status(t.app());
  EXPECT_TRUE(status.openai_set);
  EXPECT_FALSE(status.groq_set);
  EXPECT_FALSE(store_->unlock_pending());
  EXPECT_FALSE(prompt_visible());

  // Saving is the user's action: that asks the desktop (TearDown answers the prompt).
  EXPECT_EQ(personal_library::set_cleanup_mode(t.app(), "exact").error(), "Could not save the cleanup mode.");
  EXPECT_TRUE(store_->unlock_pending());
}

TEST_F(LockedKeyringTest, AHotkeyChangeTheKeyringRefusesLeavesTheOldHotkeyInForce) {
  register_startup_hotkey_and_coordinator(t.app());
  const platform::Shortcut old_hotkey = builtin_hotkeys()[0].shortcut;
  ASSERT_EQ(hotkeys.registered(), std::vector<platform::Shortcut>{old_hotkey});
  lock_collection(collection_);

  auto changed = set_hotkey(t.app(), "Ctrl+Shift+KeyK");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Couldn't access platform secure storage: the keyring is locked");
  // The old hotkey is grabbed and named, the new one is not.
  EXPECT_EQ(hotkeys.registered(), std::vector<platform::Shortcut>{old_hotkey});
  EXPECT_EQ(registered_shortcut(t.app()), old_hotkey);
  EXPECT_EQ(get_active_hotkey(t.app()), std::string(builtin_hotkeys()[0].text));
  EXPECT_EQ(t.log_text().find("hotkey changed to"), std::string::npos);
}

TEST_F(LockedKeyringTest, AStoppedKeyringFailsCallsAtOnceUntilItAnswersAgain) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  daemon_stopped_ = daemon;
  // Started while the keyring is stopped: its warm-up hangs; the first call waits no longer
  // than the bound, the next ones not at all.
  use_fresh_store(kStoppedBound);
  platform::CredentialResult<std::optional<std::string>> first;
  const bool bounded =
      returns_within(kStoppedBound + kWakeUpSlack, [&] { first = store_->read(entry_for("cleanup_mode")); });
  bool at_once = true;
  for (int i = 0; i < 5; ++i) {
    at_once = at_once && returns_within(500ms, [&] { EXPECT_EQ(get_cleanup_mode(t.app()), "polished"); });
  }
  ::kill(daemon, SIGCONT);
  daemon_stopped_ = 0;
  EXPECT_TRUE(bounded);
  EXPECT_TRUE(at_once);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, platform::kStoreNoAnswer);
  // The keyring answers again: saving works as soon as it does, not after a fixed pause.
  EXPECT_TRUE(testing::wait_until("a save to go through",
                                  [&] { return bool(set_setting(t.app(), "cleanup_mode", "exact")); },
                                  {.bound = 30s, .pause = 10ms}));
  platform::SecretCredentialStore keyring(testing::kAnsweringKeyringBound);
  EXPECT_EQ(keyring.read(entry_for("cleanup_mode")).value(), "exact");
}

TEST_F(LockedKeyringTest, ASlowKeyringEndsWithTheMirrorHoldingWhatTheKeyringHolds) {
  ASSERT_TRUE(set_setting(t.app(), "openai_api_key", "sk-slow-keyring-0"));
  // The saves meet the product's bound; what the keyring holds is read with a patient store.
  use_fresh_store(platform::SecretCredentialStore::kDefaultBound);
  platform::SecretCredentialStore keyring(testing::kAnsweringKeyringBound);
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  Slower slower(daemon, 1200ms, 30ms);
  int refused = 0;
  for (int i = 1; i <= 6; ++i) {
    const std::string key = "sk-slow-keyring-" + std::to_string(i);
    slower.on();
    // Each save starts at another point of the daemon's pause (a chosen phase, not a wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * i));
    const Status saved = set_setting(t.app(), "openai_api_key", key);
    if (!saved) ++refused;
    slower.off();
    ASSERT_TRUE(testing::wait_until(
        "the store to settle", [&] { return store_->settled(); }, 60s))
        << "save " << i;
    auto held = keyring.read(entry_for("openai_api_key"));
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(mirror_get(t.app(), "openai_api_key"), *held) << "save " << i << (saved ? " (saved)" : " (refused)");
  }
  std::printf("slow keyring: %d of 6 saves answered \"failed\", %d of them landed after all\n", refused,
              count_of(t.log_text(), "settings mirror updated to match"));
}

TEST_F(LockedKeyringTest, PageCommandsAnswerWhileTheKeyringIsStopped) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  platform::AsioRuntime runtime;
  t.app().services.runtime = &runtime;
  CommandTable table;
  register_provider_commands(table);
  register_personal_library_commands(table);
  // The product's bound: a command run on the main thread would wait that long for the keyring.
  use_fresh_store(platform::SecretCredentialStore::kDefaultBound);
  ASSERT_TRUE(testing::wait_until(
      "the store to warm up", [&] { return store_->settled(); }, 60s));
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  daemon_stopped_ = daemon;

  const std::vector<std::pair<std::string, CommandValue>> calls = {
      {"api_key_status", CommandValue::object()},
      {"get_groq_stt_mode", CommandValue::object()},
      {"set_cleanup_mode", {{"mode", "exact"}}},
      {"save_api_key", {{"provider", "groq"}, {"key", "gsk-stopped-keyring"}}},
      {"get_api_health", CommandValue::object()},
  };
  constexpr int kCalls = 100;
  std::atomic<int> answered{0};
  bool invoke_returned_at_once = true;
  for (int i = 0; i < kCalls; ++i) {
    const auto& [name, args] = calls[i % calls.size()];
    invoke_returned_at_once =
        invoke_returned_at_once && returns_within(500ms, [&] {
          EXPECT_TRUE(table.invoke(t.app(), name, args, [&answered](Result<CommandValue>) { ++answered; }));
        });
  }
  // Every call is answered before the keyring is continued.
  const auto all_answered = testing::wait_until(
      "every call to be answered", [&] { return answered.load() == kCalls; }, 30s);
  ::kill(daemon, SIGCONT);
  daemon_stopped_ = 0;
  EXPECT_TRUE(invoke_returned_at_once);
  EXPECT_TRUE(all_answered) << answered.load() << " of " << kCalls;
  runtime.shutdown();
  t.app().services.runtime = nullptr;
}

// No key saved: whether the keyring is locked or does not answer at all, the environment's key
// serves; without one, the message says what is true.
TEST_F(LockedKeyringTest, AKeyringThatSaysNothingLeavesTheEnvironmentsKeyInService) {
  struct Case {
    std::string name;
    bool stopped;  // else locked
    std::optional<std::string> environment;
    std::string expected;  // the key found, or the failure
  };
  const std::vector<Case> cases = {
      {"stopped keyring, key in the environment", true, "sk-from-the-environment", "sk-from-the-environment"},
      {"locked keyring, key in the environment", false, "sk-from-the-environment", "sk-from-the-environment"},
      {"stopped keyring, nothing in the environment", true, std::nullopt,
       "Could not read the API keys: Couldn't access platform secure storage: the keyring did not answer in time"},
      {"locked keyring, nothing in the environment", false, std::nullopt, "Add an OpenAI or Groq API key in AI & API."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_fresh_store(kStoppedBound);
    ASSERT_TRUE(testing::wait_until(
        "the store to warm up", [&] { return store_->settled(); }, 60s));
    for (const char* key : {"openai_api_key", "groq_api_key"}) ASSERT_TRUE(delete_setting(t.app(), key));
    if (c.environment) {
      t.environment.set("OPENAI_API_KEY", *c.environment);
    } else {
      t.environment.unset("OPENAI_API_KEY");
    }
    if (c.stopped) {
      daemon_stopped_ = keyring_daemon_pid();
      ASSERT_GT(daemon_stopped_, 0);
      ASSERT_EQ(::kill(daemon_stopped_, SIGSTOP), 0);
    } else {
      lock_collection(collection_);
    }
    auto resolved = resolve_provider(t.app());
    if (c.stopped) {
      ::kill(daemon_stopped_, SIGCONT);
      daemon_stopped_ = 0;
    } else {
      unlock_collection(collection_);
    }
    if (c.environment) {
      ASSERT_TRUE(resolved) << resolved.error();
      EXPECT_EQ(resolved->provider, Provider::openai);
      EXPECT_EQ(resolved->key, c.expected);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.expected);
    }
  }
}

// An import on a locked keyring: choices the keyring already holds need no write and the import
// is whole, without a prompt; choices that would change are named in the reply with why, while
// the lists are imported.
TEST_F(LockedKeyringTest, AnImportNamesThePreferencesTheLockedKeyringKeptOut) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  ASSERT_TRUE(set_setting(t.app(), "groq_stt_mode", "fastest"));
  lock_collection(collection_);
  use_fresh_store();

  Result<std::string> reply;
  EXPECT_TRUE(returns_within(kNoPromptWait, [&] {
    reply = personal_library::import_settings(t.app(), R"({"brindlex_settings_version": 1,
        "templates": [{"name": "Weekly", "body": "Summary"}], "cleanup_mode": "polished", "groq_engine": "fastest"})");
  }));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections.");
  EXPECT_FALSE(store_->unlock_pending());

  EXPECT_TRUE(returns_within(kNoPromptWait, [&] {
    reply = personal_library::import_settings(t.app(), R"({"brindlex_settings_version": 1,
        "templates": [{"name": "Monthly", "body": "Totals"}], "cleanup_mode": "professional", "provider": "openai",
        "groq_engine": "fastest", "active_template": "monthly"})");
  }));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply,
            "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections. The cleanup mode, the provider and "
            "the active template were not imported: Couldn't access platform secure storage: the keyring is locked.");
  EXPECT_EQ(load_templates(t.app())->size(), 2u);
  EXPECT_EQ(get_cleanup_mode(t.app()), "polished");
  EXPECT_EQ(read_mirror(t.app()).count("active_provider"), 0u);
  // The import asked the desktop to unlock (TearDown answers the prompt).
  EXPECT_TRUE(store_->unlock_pending());
}

}  // namespace
}  // namespace brindlex
