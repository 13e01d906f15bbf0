// The main loop while the keyring daemon is stopped (SIGSTOP): 100 page commands of the settings
// and API key panels go through the command table one after another, as the page bridge hands
// them over on the main thread, each answer posted back to it. Prints the longest gap between
// two ticks of a 1 ms main-loop timer (how long the window would have frozen) and the time until
// every command was answered. Run inside scripts/with-test-session (it needs gnome-keyring).
// Prints figures; never fails on them.
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app_core/command_table.h"
#include "app_core/settings_commands.h"
#include "app_core/settings_store.h"
#include "dictation/api_key_commands.h"
#include "personal_library/personal_library_commands.h"
#include "platform/linux/asio_runtime.h"
#include "platform/linux/secret_credential_store.h"
#include "support/session_keyring.h"
#include "support/test_app.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  brindlex::App* app = nullptr;
  const brindlex::CommandTable* table = nullptr;
  std::vector<std::pair<std::string, brindlex::CommandValue>> calls;
  int total = 100;
  int sent = 0;
  int answered = 0;
  int failed = 0;
  GMainLoop* loop = nullptr;
  Clock::time_point last_tick{};
  Clock::duration longest_gap{};
  Clock::time_point started{};
  Clock::time_point all_answered{};
};

gboolean on_tick(gpointer data) {
  auto* run = static_cast<Run*>(data);
  const auto now = Clock::now();
  run->longest_gap = std::max(run->longest_gap, now - run->last_tick);
  run->last_tick = now;
  return G_SOURCE_CONTINUE;
}

struct Answer {
  Run* run;
  bool ok;
};

gboolean on_answer(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  Run* run = answer->run;
  ++run->answered;
  if (!answer->ok) ++run->failed;
  delete answer;
  if (run->answered == run->total) {
    run->all_answered = Clock::now();
    g_main_loop_quit(run->loop);
  }
  return G_SOURCE_REMOVE;
}

// One command every 2 ms, as fast as a page clicking through its panels.
gboolean on_send(gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->sent == run->total) return G_SOURCE_REMOVE;
  const auto& [name, args] = run->calls[run->sent % run->calls.size()];
  ++run->sent;
  run->table->invoke(*run->app, name, args, [run](brindlex::Result<brindlex::CommandValue> result) {
    g_idle_add(on_answer, new Answer{run, bool(result)});  // back to the main loop, as the bridge does
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  const pid_t daemon = brindlex::testing::keyring_daemon_pid();
  if (daemon <= 0) {
    std::printf("no keyring daemon on the session bus: run inside scripts/with-test-session\n");
    return 0;
  }
  brindlex::testing::TestApp t;
  brindlex::platform::AsioRuntime runtime;
  t.app().services.runtime = &runtime;
  auto store = std::make_unique<brindlex::platform::SecretCredentialStore>();
  t.app().services.credentials = store.get();
  brindlex::follow_late_store_outcomes(t.app());
  (void)brindlex::set_setting(t.app(), "cleanup_mode", "polished");

  brindlex::CommandTable table;
  brindlex::register_settings_commands(table);
  brindlex::register_provider_commands(table);
  brindlex::register_personal_library_commands(table);

  const std::vector<std::pair<std::string, brindlex::CommandValue>> calls = {
      {"get_cleanup_mode", brindlex::CommandValue::object()},
      {"api_key_status", brindlex::CommandValue::object()},
      {"set_cleanup_mode", {{"mode", "exact"}}},
      {"get_provider", brindlex::CommandValue::object()},
      {"save_api_key", {{"provider", "groq"}, {"key", "gsk-bench-stopped-keyring"}}},
      {"get_api_health", brindlex::CommandValue::object()},
      {"get_snippets", brindlex::CommandValue::object()},
      {"set_result_display", {{"show", true}}},
  };
  // The same run with the keyring answering first: the gap the machine itself causes.
  for (const bool stopped : {false, true}) {
    Run run;
    run.app = &t.app();
    run.table = &table;
    run.calls = calls;
    run.loop = g_main_loop_new(nullptr, FALSE);
    if (stopped) ::kill(daemon, SIGSTOP);
    run.started = Clock::now();
    run.last_tick = run.started;
    const guint tick = g_timeout_add(1, on_tick, &run);
    g_timeout_add(2, on_send, &run);
    g_main_loop_run(run.loop);
    g_source_remove(tick);
    if (stopped) ::kill(daemon, SIGCONT);
    g_main_loop_unref(run.loop);

    using ms = std::chrono::duration<double, std::milli>;
    const char* what = stopped ? "keyring stopped" : "keyring answering";
    std::printf("%s: %d commands answered (%d with a failure) in %.1f ms\n", what, run.answered, run.failed,
                ms(run.all_answered - run.started).count());
    std::printf("%s: longest main-loop gap %.1f ms (1 ms timer; target under 50 ms)\n", what,
                ms(run.longest_gap).count());
  }

  runtime.shutdown();
  return 0;
}
