/*
 * Gives end-to-end tests a way to stall one named command, and a few commands that echo or fail on
 * demand. One process-wide record, guarded by its mutex, carries the hold: hold_next_call arms it,
 * wait_if_held blocks the calling thread on it, and release_held_call ends the wait by clearing
 * the name.
 */
#include "app_core/test_hook_commands.h"

#ifdef BRINDLEX_TEST_HOOKS
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/main_thread.h"

namespace brindlex {

namespace {

struct HeldCall {
  std::mutex mutex;
  std::condition_variable released;
  std::optional<std::string> command;  // the command whose next call is to be held
  bool waiting = false;
};

HeldCall& held_call() {
  static HeldCall held;
  return held;
}

}  // namespace

void hold_next_call(std::string name) {
  HeldCall& held = held_call();
  const std::lock_guard lock(held.mutex);
  held.command = std::move(name);
  held.waiting = false;
}

bool held_call_waiting() {
  HeldCall& held = held_call();
  const std::lock_guard lock(held.mutex);
  return held.waiting;
}

void release_held_call() {
  HeldCall& held = held_call();
  {
    const std::lock_guard lock(held.mutex);
    held.command.reset();
  }
  held.released.notify_all();
}

void wait_if_held(std::string_view command) {
  HeldCall& held = held_call();
  std::unique_lock lock(held.mutex);
  // An unset name equals no command, so with nothing armed each call passes straight through.
  if (held.command != command) return;
  held.waiting = true;
  // The wait gives up the mutex, so held_call_waiting and release_held_call can get in meanwhile.
  held.released.wait_for(lock, std::chrono::minutes(1), [&] { return !held.command; });
  // After a time-out the name is still set; clearing it lets the next call of that command pass.
  held.command.reset();
  held.waiting = false;
}

void register_test_hook_commands(CommandTable& table) {
  table.add_main("test_hook_echo", {{"text", ArgKind::Text}},
                 [](App&, const CommandArgs& args) -> Result<CommandValue> { return CommandValue(args.text("text")); });
  table.add_main("test_hook_fail", {{"text", ArgKind::Text}},
                 [](App&, const CommandArgs& args) -> Result<CommandValue> { return fail(args.text("text")); });
  table.add_task("test_hook_task_echo", {{"text", ArgKind::Text}},
                 [](App&, const CommandArgs& args) -> Result<CommandValue> { return CommandValue(args.text("text")); });
  table.add_main_deferred(
      "test_hook_later", {{"text", ArgKind::Text}}, [](App& app, const CommandArgs& args, CommandReply reply) {
        // The text is copied because the job runs after `args` may be gone.
        app.services.main_thread->post([reply, text = args.text("text")] { reply(CommandValue(text)); });
      });
}

}  // namespace brindlex
#endif
