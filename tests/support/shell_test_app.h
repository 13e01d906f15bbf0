#pragma once
// A TestApp whose shell and main thread are fakes: what the app sends its windows is queued on
// `main_thread` and reaches `shell` once the test runs the queue.
#include "support/fake_main_thread.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace brindlex::testing {

struct ShellTestApp {
  TestApp t;
  FakeShell shell;
  FakeMainThread main_thread;
  ShellTestApp() {
    t.app().services.shell = &shell;
    t.app().services.main_thread = &main_thread;
  }
};

}  // namespace brindlex::testing
