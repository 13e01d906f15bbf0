// The Linux runtime pieces the shell owns: the Asio runtime, the GLib main-thread queue and the
// XDG login entry.
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/linux/asio_runtime.h"
#include "platform/linux/glib_main_thread.h"
#include "platform/linux/xdg_autostart.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace brindlex::platform {
namespace {

using namespace std::chrono_literals;

// Counts finished jobs so that a test thread can sleep until enough of them have run. The count
// only grows and is not reset, so later waits in one test ask for the running total: after
// wait_for(1), a second job is awaited with wait_for(2).
struct Latch {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  // Notifies while the mutex is still held, so a waiter cannot see the new count, return and let
  // the latch go out of scope before notify_all has been called.
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    cv.notify_all();
  }
  ::testing::AssertionResult wait_for(int n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex);
    // Compares with >= because several jobs may finish before the waiter wakes and the count can
    // then be past n already.
    return testing::wait_until(
        std::to_string(n) + " jobs to run", cv, lock, [&] { return count >= n; }, limit);
  }
};

TEST(AsioRuntime, TasksAndBlockingJobsRunOffTheCallingThread) {
  AsioRuntime runtime;
  Latch latch;
  // Jobs on several threads may write this at once, hence the atomic. They only ever set it to
  // false, so one job on the calling thread is enough to fail the test, whatever the order.
  std::atomic<bool> other_thread{true};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 8; ++i) {
    runtime.spawn([&] {
      if (std::this_thread::get_id() == caller) other_thread = false;
      latch.add();
    });
    runtime.spawn_blocking([&] {
      if (std::this_thread::get_id() == caller) other_thread = false;
      latch.add();
    });
  }
  // Eight rounds of one task and one blocking job make 16. The flag is read after this wait, when
  // each job has already done its thread check.
  ASSERT_TRUE(latch.wait_for(16));
  EXPECT_TRUE(other_thread);
}

TEST(AsioRuntime, BlockingJobsDoNotHoldUpTasks) {
  // With a single worker thread, a blocking job that ran on it would leave no thread for the task
  // below.
  AsioRuntime runtime({.worker_threads = 1, .blocking_threads = 2});
  std::atomic<bool> release{false};
  Latch latch;
  // Keeps its thread busy until the test sets release, which happens after the task has been
  // awaited.
  runtime.spawn_blocking([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  runtime.spawn([&] { latch.add(); });
  // release is still false here, so a task counted now has run beside the blocking job and not
  // after it.
  EXPECT_TRUE(latch.wait_for(1, 2000ms));
  release = true;
}

TEST(AsioRuntime, TimersFireUnlessCancelledAndExceptionsStayInTheTask) {
  AsioRuntime runtime;
  Latch latch;
  std::atomic<int> cancelled_ran{0};
  // Cancelled long before its 30 ms are up. The counter would show it if the callback ran all the
  // same.
  auto cancelled = runtime.after(30ms, [&] { ++cancelled_ran; });
  cancelled->cancel();
  // Nothing in the test catches this. The runtime has to contain it, and the job spawned at the
  // end shows that it still takes work.
  runtime.spawn([] { throw std::runtime_error("task failure"); });
  const auto started = std::chrono::steady_clock::now();
  // The returned handle is dropped at once and the timer must still fire: letting go of a handle
  // is not a cancel. The start time is taken before this call, so the measured span cannot come
  // out shorter than the delay.
  runtime.after(20ms, [&] { latch.add(); });
  ASSERT_TRUE(latch.wait_for(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  // At least 20 ms have passed since the start, so this sleep ends 70 ms or more after it, well
  // past the 30 ms of the cancelled timer.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cancelled_ran, 0);
  runtime.spawn([&] { latch.add(); });
  EXPECT_TRUE(latch.wait_for(2)) << "the runtime still works after a throwing task";
}

TEST(GlibMainThread, JobsRunLaterOnTheLoopInPostingOrder) {
  GlibMainThread main_thread;
  EXPECT_TRUE(main_thread.is_main_thread());
  std::vector<int> order;
  std::mutex order_mutex;
  // This job is first in the queue, but what it posts lands behind the 50 jobs of the other
  // thread, which are all queued before the loop first turns. The expected order is therefore 0, 1
  // to 50, then 99.
  main_thread.post([&] {
    order.push_back(0);
    main_thread.post([&] { order.push_back(99); });  // posted from a job: after the ones queued before it
  });
  EXPECT_TRUE(order.empty()) << "never inline";
  std::thread other([&] {
    EXPECT_FALSE(main_thread.is_main_thread());
    for (int i = 1; i <= 50; ++i) main_thread.post([&order, i] { order.push_back(i); });
  });
  // The join comes before the first turn of the loop. Without it, job 0 could run and post 99
  // while the other thread was still posting, and the order would vary. The jobs themselves run on
  // this thread, so the vector needs no lock.
  other.join();
  EXPECT_TRUE(testing::wait_until(
      "the 52 jobs to run", [&] { return order.size() >= 52; }, testing::turning_main_context()));
  // Stops the test on a wrong size, since the loop below indexes up to 50.
  ASSERT_EQ(order.size(), 52u);
  GMainContext* context = g_main_context_default();
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(order.back(), 99);
  main_thread.close();
  main_thread.post([&] { order.push_back(-1); });
  // Turns the loop without blocking until it has nothing left to dispatch. A job accepted after
  // close() would run here and put -1 at the back.
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(order.back(), 99) << "posting after the loop ended drops the job";
}

// Points XDG_CONFIG_HOME into a temporary folder for each test, so login entries are written there
// and not into the configuration of the user running the tests.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    if (old) saved_ = old;
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again; setting it to an empty text would
      // leave a different environment behind.
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  // An executable file at `relative` under the test's folder (the desktop refuses an entry whose
  // program is missing); its path.
  std::filesystem::path program(const std::string& relative) {
    const std::filesystem::path file = dir_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before its permissions change.
    std::ofstream(file) << "#!/bin/sh\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
  }
  brindlex::testing::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  // The space in the folder name is what makes the quotes around the Exec value necessary.
  const std::filesystem::path app = program("opt/Brindlex App/brindlex");
  XdgAutostart autostart("Brindlex", app);
  // is_enabled gives a result that holds a bool: the first check is that the question could be
  // answered, the second, with the star, is the answer.
  ASSERT_TRUE(autostart.is_enabled());
  EXPECT_FALSE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  const auto file = dir_ / "config/autostart/Brindlex.desktop";
  const std::string entry = brindlex::testing::read_file(file);
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nName=Brindlex\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"" + app.string() + "\"\n"), std::string::npos) << entry;
  ASSERT_TRUE(autostart.enable()) << "enabling twice replaces the entry";
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(autostart.disable()) << "disabling without an entry is fine";
}

TEST_F(XdgAutostartTest, AnEntryNamingAVersionFolderIsRepointedAtStartUp) {
  // The space and the percent sign both affect how a path is written in Exec, so repointing is
  // tried on a path that needs the special forms.
  const std::filesystem::path root = dir_ / "data 100%/app.brindlex.desktop";
  const auto file = dir_ / "config/autostart/Brindlex.desktop";
  struct Case {
    const char* what;
    std::filesystem::path written_for;  // the program an older start wrote into the entry
    bool rewritten;
  };
  const Case cases[] = {
      {"a version's folder", root / "versions/0.4.7/bin/brindlex", true},
      {"the stable program already", root / "current/bin/brindlex", false},
      {"a build folder's program", dir_ / "build/brindlex", false},
  };
  // Enabling needs an existing executable, so the programs are made up front. program() takes a
  // path below the test's folder, hence the conversion to a relative one.
  for (const Case& c : cases) program(std::filesystem::relative(c.written_for, dir_.path()).string());
  for (const Case& c : cases) {
    // Each round overwrites the entry of the round before, so the cases start from an entry
    // written for their own program.
    ASSERT_TRUE(XdgAutostart("Brindlex", c.written_for).enable());
    const std::string before = brindlex::testing::read_file(file);
    XdgAutostart stable("Brindlex", root / "current/bin/brindlex");
    auto repointed = stable.repoint_entry_from(root / "versions");
    ASSERT_TRUE(repointed) << c.what;
    // The result holds true only when the entry was rewritten. An entry for versions/0.4.7 lies
    // under the given folder and is; one for current/bin or build does not and stays byte for byte
    // the same.
    EXPECT_EQ(*repointed, c.rewritten) << c.what;
    const std::string after = brindlex::testing::read_file(file);
    if (c.rewritten) {
      EXPECT_NE(after.find("\nExec=" + desktop_exec_line((root / "current/bin/brindlex").string()) + "\n"),
                std::string::npos)
          << after;
      EXPECT_EQ(after.find("versions/"), std::string::npos) << after;
      EXPECT_NE(after.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << "the rest is kept";
    } else {
      EXPECT_EQ(after, before) << c.what;
    }
  }
  ASSERT_TRUE(XdgAutostart("Brindlex", root / "current/bin/brindlex").disable());
  auto nothing = XdgAutostart("Brindlex", root / "current/bin/brindlex").repoint_entry_from(root / "versions");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing) << "no entry, nothing written";
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The command line GLib starts for a desktop entry file: its Exec, "%%" expanded, split as a
// shell would (none when GLib refuses the entry).
std::vector<std::string> launched_command(const std::filesystem::path& file) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return {};
  // The command line belongs to the app info object, so it is copied before the object is
  // released.
  std::string exec = g_app_info_get_commandline(G_APP_INFO(info));
  g_object_unref(info);
  // Drops one percent sign of a pair and searches on behind the one that stays, so that it is not
  // paired again: "%%%%" becomes "%%%", the next pair is found at index 1, and "%%" is left.
  for (std::size_t at = exec.find("%%"); at != std::string::npos; at = exec.find("%%", at + 1)) exec.erase(at, 1);
  gint argc = 0;
  gchar** argv = nullptr;
  std::vector<std::string> command;
  if (g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) command.assign(argv, argv + argc);
  // When the split fails argv is still null, which g_strfreev accepts.
  g_strfreev(argv);
  return command;
}

TEST_F(XdgAutostartTest, TheEntryStartsTheProgramWhateverItsPathHolds) {
  const auto file = dir_ / "config/autostart/Brindlex.desktop";
  // The shell receives the path as $0 and replaces itself with that program. The path is a
  // separate argument, so the shell does not interpret characters in it.
  const std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$0\""};
  // In turn: a plain path, a percent sign that reads as a field code, characters special to a
  // shell together with a folder name ending in a backslash, and a percent sign already doubled.
  const char* paths[] = {
      "opt/brindlex/bin/brindlex",
      "home/pct%u/.local/share/b/current/bin/brindlex",
      "home/100% sure/$HOME \"q\" `x` \\/brindlex",
      "home/%%/bin/brindlex",
  };
  for (const char* path : paths) {
    const std::string app = program(path).string();
    ASSERT_TRUE(XdgAutostart("Brindlex", app).enable()) << app;
    std::vector<std::string> expected = {app};
    // A path with a percent sign is expected to start through the shell, giving four words; the
    // others start directly, giving one.
    if (app.find('%') != std::string::npos) {
      expected = sh;
      expected.push_back(app);
    }
    EXPECT_EQ(launched_command(file), expected) << brindlex::testing::read_file(file);
  }
  // A path the entry's format cannot carry: the switch fails and says why; the entry before stays.
  const std::string unwritable = program("home/a\nb/brindlex").string();
  auto refused = XdgAutostart("Brindlex", unwritable).enable();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Could not create the login entry: the desktop could not start " + unwritable + " from it");
  // The entry left by the last round of the loop is still there, and the program is the last word
  // of its command.
  EXPECT_EQ(launched_command(file).back(), (dir_ / paths[3]).string());
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(DesktopExecQuote, ReservedCharactersAreQuoted) {
  EXPECT_EQ(desktop_exec_quote("/usr/bin/brindlex"), "/usr/bin/brindlex");
  EXPECT_EQ(desktop_exec_quote("/opt/a b/brindlex"), "\"/opt/a b/brindlex\"");
  // A percent sign is doubled but does not by itself call for quotes.
  EXPECT_EQ(desktop_exec_quote("/opt/100%/brindlex"), "/opt/100%%/brindlex");
  // '$' is escaped inside the quotes, and the backslash doubled once more for the key's value.
  EXPECT_EQ(desktop_exec_quote("/opt/$HOME/x"), "\"/opt/\\\\$HOME/x\"");
  // A double quote takes the same two steps: one backslash for the quoting, doubled for the value,
  // so two backslashes stand before it.
  EXPECT_EQ(desktop_exec_quote("/opt/a\"b"), "\"/opt/a\\\\\"b\"");
}

}  // namespace
}  // namespace brindlex::platform
