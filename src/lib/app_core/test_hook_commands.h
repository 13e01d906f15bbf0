#pragma once
// Test builds only (BRINDLEX_TEST_HOOKS): commands the end-to-end tests call from the pages.
#include "app_core/command_table.h"

namespace brindlex {

#ifdef BRINDLEX_TEST_HOOKS
// "test_hook_echo" {text}: answers the text; "test_hook_fail" {text}: fails with it;
// "test_hook_task_echo" {text}: the same as a runtime task; "test_hook_later" {text}: answered
// later from the main thread's queue.
void register_test_hook_commands(CommandTable& table);
#endif

}  // namespace brindlex
