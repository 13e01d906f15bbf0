// Long hotkey recordings through the real program, speech from the virtual microphone: the main
// process's memory (read from /proc) stays bounded while the hotkey is held and comes back to
// where it was once the dictation is done. Needs scripts/with-test-session; holds the hotkey for
// 60 s and then for 250 s, so it has a ctest time limit of its own.
#include <cstdio>

#include "e2e/dictation/road_test.h"

namespace brindlex::road {
namespace {

const std::string kDoneLine = "paste: done \u2014 dictation complete";

// Anonymous resident memory of a process in KiB: the heap, not the libraries' pages.
double anonymous_kib(pid_t pid) {
  std::istringstream lines(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8));
  }
  return -1;
}

// What holding the hotkey for that long may add: a little for the recording itself (16 kHz mono
// floats come to 62.5 KiB a second) with room to spare, and nothing that grows with the source's
// own rate and channels.
double allowed_growth_kib(int seconds) { return 8 * 1024 + 2 * 62.5 * seconds; }

constexpr double kAfterKib = 6 * 1024;  // left over once a dictation is done

class LongRecording : public RoadTest {
 protected:
  std::string report() const { return "log:\n" + rig_->log() + "\napp:\n" + rig_->app_output(); }
  std::size_t finished() const { return count(rig_->log(), kDoneLine) + count(rig_->log(), "ERROR: "); }
};

TEST_F(LongRecording, MemoryStaysBoundedWhileHeldAndComesBackAfterwards) {
  start();
  const pid_t app = rig_->app_pid();
  // A first dictation touches what every dictation needs once (TLS, caches): the base.
  ASSERT_TRUE(rig_->dictate(true));
  ASSERT_TRUE(wait_for([&] { return count(rig_->log(), kDoneLine) == 1; }, 60s)) << report();
  const double base = anonymous_kib(app);
  ASSERT_GT(base, 0);
  std::printf("main process before: %.1f MiB\n", base / 1024);

  struct Hold {
    int seconds;
    std::vector<int> looks;  // seconds into the hold at which memory is read
  };
  const Hold holds[] = {{60, {60}}, {250, {60, 250}}};
  for (const Hold& hold : holds) {
    SCOPED_TRACE(std::to_string(hold.seconds) + " s hold");
    const std::size_t before = finished();
    const std::size_t started = rig_->recordings_started();
    ASSERT_EQ(run_command({"xdotool", "keydown", "ctrl+shift+space"}), 0);
    ASSERT_TRUE(wait_for([&] { return rig_->recordings_started() > started; }, 30s)) << report();
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(run_command({"paplay", "--device=vmic_sink", (dir_.path() / "speech.wav").string()}), 0);
    for (int second : hold.looks) {
      std::this_thread::sleep_until(begun + std::chrono::seconds(second));  // the hold itself
      const double during = anonymous_kib(app);
      std::printf("main process %d s into a %d s hold: %.1f MiB\n", second, hold.seconds, during / 1024);
      EXPECT_LE(during - base, allowed_growth_kib(second)) << second << " s in";
    }
    ASSERT_EQ(run_command({"xdotool", "keyup", "space", "keyup", "ctrl+shift"}), 0);
    ASSERT_TRUE(wait_for([&] { return finished() > before; }, 120s)) << report();
    EXPECT_EQ(count(rig_->log(), "ERROR: "), 0u) << report();
    double after = 0;
    const bool back = wait_for([&] { return (after = anonymous_kib(app)) - base <= kAfterKib; }, 20s, 100ms);
    std::printf("main process after the %d s hold: %.1f MiB\n", hold.seconds, after / 1024);
    EXPECT_TRUE(back) << "before " << base / 1024 << " MiB, after " << after / 1024 << " MiB";
  }
}

}  // namespace
}  // namespace brindlex::road
