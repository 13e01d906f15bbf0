#pragma once
// Test builds only (BRINDLEX_TEST_HOOKS): commands the end-to-end tests call from the pages.
#include <string>
#include <string_view>

#include "app_core/command_table.h"

namespace brindlex {

#ifdef BRINDLEX_TEST_HOOKS
// "test_hook_echo" {text}: answers the text; "test_hook_fail" {text}: fails with it;
// "test_hook_task_echo" {text}: the same as a runtime task; "test_hook_later" {text}: answered
// later from the main thread's queue.
void register_test_hook_commands(CommandTable& table);

// A held call, as a keyring that answers slowly holds one: after hold_next_call(name), the next
// call of the queued command `name` waits in the command queue (and every call queued behind it
// waits too) until release_held_call(). The control socket's "hold_command", "held" and
// "release_held" operations drive it.
void hold_next_call(std::string name);
// Whether the held call has reached the head of the queue and waits there.
bool held_call_waiting();
void release_held_call();
// Called by the command queue before a queued command's body: waits while that call is held
// (at most a minute, so a test that died never keeps the program from quitting).
void wait_if_held(std::string_view command);
#endif

}  // namespace brindlex
